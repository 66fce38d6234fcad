package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.Line;
import javax.sound.sampled.SourceDataLine;
import org.junit.jupiter.api.Test;

/** The ready-made Java Sound sink, on this machine's audio output or on none at all. */
class AudioJavaSoundTest {
    private static final Pattern CLIP = Pattern.compile("clip (\\S+) of (\\d+) ms ended after (\\d+) ms");

    static boolean haveLine() {
        return AudioSystem.getSourceLineInfo(new Line.Info(SourceDataLine.class)).length > 0;
    }

    @Test
    void playersWithJavaSoundPlayToTheEndAndTheProgramEnds() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, Map.of(), Duration.ofSeconds(90));
        assertFalse(r.timedOut, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(r.out.contains("done\n"), r.toString());

        Matcher m = CLIP.matcher(r.out);
        int clips = 0;
        long playing = 0;
        while (m.find()) {
            clips++;
            long length = Long.parseLong(m.group(2));
            long took = Long.parseLong(m.group(3));
            playing += took;
            // Real time: a sink that dropped the audio at once would end far too early.
            assertTrue(took >= length * 8 / 10, m.group() + "\n" + r);
            assertTrue(took <= length + 10_000, m.group() + "\n" + r);
        }
        assertEquals(2, clips, r.toString());
        // Nothing the sinks left behind keeps the VM alive once main returns.
        assertTrue(r.elapsed.toMillis() < playing + 10_000, r.toString());

        long warnings = r.err.lines().filter(l -> l.contains("No audio output available")).count();
        if (haveLine()) {
            assertEquals(0, warnings, r.toString());
        } else {
            assertEquals(1, warnings, r.toString());
            assertTrue(r.err.contains("No audio output available, audio is discarded in real time: No line matching"),
                    r.toString());
        }
    }

    /** Plays two clips, each with a new JavaSoundAudioSink, and returns from main. */
    public static final class Child {
        public static void main(String[] args) throws Exception {
            Path dir = Files.createTempDirectory("jnm-javasound");
            AudioFixture au = AudioFixture.write(dir, 16000, 2, 2, 1.0);
            Path flac = Paths.get(System.getProperty("jnm.media.dir"), "tone.flac");
            play("pcm16be-stereo.au", au.path, 1000);
            play("tone.flac", flac, 1000);
            Files.delete(au.path);
            Files.delete(dir);
            System.out.println("done");
        }

        private static void play(String name, Path file, long lengthMs) throws Exception {
            EventLog log = new EventLog();
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setAudioSink(new JavaSoundAudioSink());
                player.open(file.toUri().toString());
                long start = System.nanoTime();
                player.start();
                if (!log.await("endOfStream", Duration.ofSeconds(30))) {
                    System.out.println("no end of stream for " + name + ": " + log);
                    System.exit(1);
                }
                long took = (System.nanoTime() - start) / 1_000_000;
                System.out.println("clip " + name + " of " + lengthMs + " ms ended after " + took + " ms");
            }
        }
    }

    @Test
    void withoutALineTheSinkTakesAudioAtThePaceOfADevice() throws Exception {
        org.junit.jupiter.api.Assumptions.assumeFalse(haveLine(), "this machine has an audio line");
        JavaSoundAudioSink sink = new JavaSoundAudioSink();
        try {
            // 8 kHz mono 16-bit with a buffer of one second (8000 frames).
            assertTrue(sink.audioOpen(8000, 2, 1, false, 16000));
            byte[] second = new byte[16000];
            long t0 = System.nanoTime();
            assertEquals(second.length, sink.audioWrite(second)); // fills the empty buffer at once
            assertTrue(System.nanoTime() - t0 < 500_000_000L, "a write into free buffer blocked");
            int queued = sink.audioDelay();
            assertTrue(queued > 4000 && queued <= 8000, "delay " + queued);

            // The next second has to wait for room, until a reset drops what is queued.
            long[] writeDone = new long[1];
            Thread writer = new Thread(() -> {
                sink.audioWrite(second);
                writeDone[0] = System.nanoTime();
            });
            writer.start();
            Thread.sleep(150);
            assertTrue(writer.isAlive(), "a write into a full buffer did not block");
            long reset = System.nanoTime();
            sink.audioReset();
            writer.join(5000);
            assertFalse(writer.isAlive());
            assertTrue(writeDone[0] - reset < 300_000_000L,
                    "write returned " + (writeDone[0] - reset) / 1_000_000 + " ms after the reset");
            assertTrue(sink.audioDelay() <= 8000, "delay " + sink.audioDelay());

            // The second written after the reset plays out within about a second.
            Thread.sleep(1200);
            assertEquals(0, sink.audioDelay());
            assertTrue(sink.audioClose());
            assertEquals(10, sink.audioWrite(new byte[10]), "a closed sink takes nothing");
            assertEquals(0, sink.audioDelay());
        } finally {
            sink.close();
        }
    }
}
