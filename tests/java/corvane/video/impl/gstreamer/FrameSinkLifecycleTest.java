package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FrameHooks;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;

/**
 * The frame sinks and every frame buffer they were given are freed: after playing through each
 * output (with and without conversion, through a change of format, with a listener that throws
 * or keeps copies), and after a sink was replaced before open. Runs in a child JVM with
 * GStreamer's leaks tracer, which keeps count of live objects.
 */
class FrameSinkLifecycleTest {
    @Test
    void sinksAndFrameBuffersAreFreedOnEveryPath() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, Map.of("GST_TRACERS", "leaks"), Duration.ofSeconds(120));
        assertFalse(r.timedOut, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(r.out.contains("lifecycle ok\n"), r.toString());
    }

    /** Checks each path and prints "lifecycle ok", or exits with status 1 on the first failure. */
    public static final class Child {
        private static final Duration WAIT = Duration.ofSeconds(20);
        private static final String[] TYPES = {"JnmVideoSink", "JnmDirectSink", "GstBuffer", "GstBufferPool"};

        public static void main(String[] args) throws Exception {
            GstVideoSystem.initialize();
            check(FrameHooks.liveObjects("GstBuffer") == 0, "the leaks tracer is off or buffers exist already");
            // Theora 4:4:4 (converted for byte[] and BGRx output), then I420 of another size.
            // Media.uri checks with JUnit, which the child has not: the same paths by hand.
            java.nio.file.Path media = java.nio.file.Paths.get(System.getProperty("jnm.media.dir"));
            String first = media.resolve("short.mkv").toUri().toString();
            // Raw I420 of another size next: a new format, and new buffer pools, to free.
            String next = corvane.video.impl.gstreamer.testing.TestClips.make(
                    java.nio.file.Files.createTempDirectory("jnm-frame-life"), "raw.mkv", "videotestsrc",
                    "num-buffers=5", "!", "video/x-raw,format=I420,width=321,height=241,framerate=25/1", "!",
                    "matroskamux").toUri().toString();
            List<DirectFrame> copies = new ArrayList<>();
            for (String output : new String[] {"bytes", "direct", "native", "replaced", "throwing", "copying"}) {
                AtomicInteger frames = new AtomicInteger();
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
                EventLog log = new EventLog();
                player.addListener(log);
                switch (output) {
                case "bytes":
                    player.useFrameOutput((pixels, format) -> frames.incrementAndGet());
                    break;
                case "direct":
                    player.useDirectFrameOutput(f -> frames.incrementAndGet());
                    break;
                case "native":
                    player.useDirectFrameOutput(f -> frames.incrementAndGet(), DirectFrameFormat.NATIVE);
                    break;
                case "replaced":
                    // The byte[] sink, never used, goes when the direct one takes its place.
                    player.useFrameOutput((pixels, format) -> { });
                    player.useDirectFrameOutput(f -> frames.incrementAndGet(), DirectFrameFormat.I420);
                    check(live("JnmVideoSink") == 0, "a replaced byte[] sink lives on");
                    check(live("JnmDirectSink") == 1, "no direct sink after the replacement");
                    break;
                case "throwing":
                    Thread.setDefaultUncaughtExceptionHandler((t, e) -> { });
                    player.useDirectFrameOutput(f -> {
                        frames.incrementAndGet();
                        throw new IllegalStateException("listener failure");
                    }, DirectFrameFormat.NATIVE);
                    break;
                default:
                    player.useDirectFrameOutput(f -> {
                        frames.incrementAndGet();
                        copies.add(f.copy());
                    }, DirectFrameFormat.NV12);
                }
                player.open(first);
                player.setNext(next);
                player.start();
                check(log.await("endOfStream", WAIT), output + ": no end of stream: " + log);
                check(log.count("error") == 0, output + ": " + log);
                // Until close, the pools still hold frame buffers: the tracer does see them.
                check(live("GstBuffer") > 0, output + ": no live buffers before close");
                check(frames.get() == 30, output + ": " + frames.get() + " frames of 30");
                player.close();
                player = null;
                // The pipeline is freed on its loop thread once close has ended it.
                long deadline = System.nanoTime() + WAIT.toNanos();
                while (System.nanoTime() < deadline && (live("JnmVideoSink") != 0 || live("JnmDirectSink") != 0
                        || live("GstBuffer") != 0)) {
                    Thread.sleep(20);
                }
                for (String type : TYPES) {
                    check(live(type) == 0, output + ": " + live(type) + " " + type + " live after close");
                }
            }
            // The copies are the application's own memory, valid with nothing of GStreamer's left.
            check(copies.size() == 30 && copies.get(29).isValid() && copies.get(29).width() == 321
                    && copies.get(29).plane(1).remaining() > 0,
                    "copies: " + copies.size());
            System.out.println("lifecycle ok");
        }

        private static long live(String type) {
            return FrameHooks.liveObjects(type);
        }

        private static void check(boolean ok, String what) {
            if (!ok) {
                System.out.println("FAIL: " + what);
                System.exit(1);
            }
        }
    }
}
