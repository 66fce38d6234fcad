package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Map;
import org.junit.jupiter.api.Test;

/**
 * Native sinks and the Java sinks they reference are freed: after a failed init, after
 * AudioSink.close, after the player that owns the sink closes, and when another sink replaces
 * it. Runs in a child JVM with
 * GStreamer's leaks tracer, which keeps count of live objects.
 */
class AudioSinkLifecycleTest {
    @Test
    void sinksAreFreedOnEveryPath() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, Map.of("GST_TRACERS", "leaks"),
                Duration.ofSeconds(60));
        assertFalse(r.timedOut, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertEquals(0, r.exitCode, r.toString());
        // Threads the sink attached must not keep the VM from ending when main returns.
        assertTrue(r.elapsed.compareTo(Duration.ofSeconds(10)) < 0, r.toString());
        assertTrue(r.out.contains("lifecycle ok\n"), r.toString());
        assertEquals(1, r.out.lines().filter("Could not find method ID"::equals).count(), r.toString());
    }

    /** Checks each path and prints "lifecycle ok", or exits with status 1 on the first failure. */
    public static final class Child {
        public static void main(String[] args) throws Exception {
            check(AudioHooks.liveSinks() == 0, "the leaks tracer is off or a sink exists already");

            // init on an object without the callbacks gives up after creating the element and
            // two global references.
            Object receiver = new Object();
            WeakReference<Object> receiverRef = new WeakReference<>(receiver);
            Throwable thrown = null;
            ByteBuffer handle = null;
            try {
                handle = AudioHooks.initOn(receiver);
            } catch (NoSuchMethodError e) {
                thrown = e;
            }
            check(handle == null, "failed init returned a handle");
            check(thrown != null, "failed init left no NoSuchMethodError for its caller");
            receiver = null;
            check(collected(receiverRef), "the receiver of a failed init is still referenced");
            check(AudioHooks.liveSinks() == 0, "failed init left " + AudioHooks.liveSinks() + " sinks");

            // A sink that no player took is freed by its own close.
            AudioRecorder alone = new AudioRecorder();
            check(AudioHooks.liveSinks() == 1, "live sinks after init: " + AudioHooks.liveSinks());
            WeakReference<AudioRecorder> aloneRef = new WeakReference<>(alone);
            alone.close();
            alone = null;
            check(AudioHooks.liveSinks() == 0, "close left " + AudioHooks.liveSinks() + " sinks");
            check(collected(aloneRef), "a closed sink is still referenced");

            // A sink given to a player is freed when the player closes, played or not.
            Path dir = Files.createTempDirectory("jnm-audio-life");
            AudioFixture au = AudioFixture.write(dir, 16000, 1, 2, 0.2);
            for (boolean play : new boolean[] {true, false}) {
                AudioRecorder owned = new AudioRecorder();
                WeakReference<AudioRecorder> ownedRef = new WeakReference<>(owned);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
                EventLog log = new EventLog();
                player.addListener(log);
                player.setAudioSink(owned);
                owned.close(); // ignored: the player owns it now
                check(AudioHooks.liveSinks() == 1, "close of an owned sink released it");
                if (play) {
                    player.open(au.path.toUri().toString());
                    player.start();
                    check(log.await("endOfStream", Duration.ofSeconds(20)), "no end of stream: " + log);
                }
                player.close();
                player = null;
                owned = null;
                check(AudioHooks.liveSinks() == 0,
                        "player close (played " + play + ") left " + AudioHooks.liveSinks() + " sinks");
                check(collected(ownedRef), "the sink of a closed player is still referenced (played " + play + ")");
            }
            // A sink replaced by another before open is freed at once.
            AudioRecorder first = new AudioRecorder();
            AudioRecorder second = new AudioRecorder();
            WeakReference<AudioRecorder> firstRef = new WeakReference<>(first);
            WeakReference<AudioRecorder> secondRef = new WeakReference<>(second);
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.setAudioSink(first);
            player.setAudioSink(second);
            first = null;
            check(AudioHooks.liveSinks() == 1, "a replaced sink lives on: " + AudioHooks.liveSinks() + " sinks");
            check(collected(firstRef), "a replaced sink is still referenced");
            EventLog log = new EventLog();
            player.addListener(log);
            player.open(au.path.toUri().toString());
            player.start();
            check(log.await("endOfStream", Duration.ofSeconds(20)), "no end of stream with the second sink: " + log);
            check(!second.offers().isEmpty(), "the replacing sink received no audio");
            player.close();
            player = null;
            second = null;
            check(AudioHooks.liveSinks() == 0, "the replacing sink lives on after close");
            check(collected(secondRef), "the replacing sink is still referenced");

            Files.deleteIfExists(au.path);
            Files.deleteIfExists(dir);
            System.out.println("lifecycle ok");
        }

        private static boolean collected(WeakReference<?> ref) throws InterruptedException {
            for (int i = 0; i < 100 && ref.get() != null; i++) {
                System.gc();
                Thread.sleep(20);
            }
            return ref.get() == null;
        }

        private static void check(boolean ok, String what) {
            if (!ok) {
                System.out.println("FAIL: " + what);
                System.exit(1);
            }
        }
    }
}
