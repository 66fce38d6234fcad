package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** How playback ends: nothing keeps flowing after the end, and a failure is not a normal end. */
class EndOfPlaybackTest {
    private static final Duration WAIT = Duration.ofSeconds(20);

    @TempDir
    static Path dir;

    @Test
    void noAudioReachesTheSinkAfterTheEndAndRewindPlaysAgain() throws Exception {
        // WAV, not .au: the rewind must play the file's samples again.
        AudioFixture au = AudioFixture.write(dir, 16000, 2, 2, 0.5).asWav();
        AudioRecorder sink = new AudioRecorder();
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setAudioSink(sink);
                player.open(au.path.toUri().toString());
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                // What was queued before the end drains: until the sink has taken nothing for 200 ms.
                int atEnd = sink.consumedStream().length;
                long quietSince = System.nanoTime();
                long deadline = quietSince + WAIT.toNanos();
                while (System.nanoTime() - quietSince < 200_000_000L && System.nanoTime() < deadline) {
                    Thread.sleep(20);
                    int now = sink.consumedStream().length;
                    if (now != atEnd) {
                        atEnd = now;
                        quietSince = System.nanoTime();
                    }
                }
                Thread.sleep(1500);
                int later = sink.consumedStream().length;
                // A device that kept being fed after the end would have taken 1.5 s of silence,
                // 96000 bytes at this rate.
                assertTrue(later - atEnd < 6400, (later - atEnd) + " bytes written after the end");
                player.rewind();
                assertTrue(log.await("endOfStream", 2, WAIT), "rewind after the end did not play again: " + log);
                // The clip itself again to its end, not only the silence a started device is fed.
                // The device may already be running when the first samples arrive; the audio
                // base sink then skips those that are too late to keep time: up to 0.1 s here.
                byte[] replay = sink.consumedStream();
                AudioFixture.assertSamplesInSilence(au.littleEndianData(),
                        Arrays.copyOfRange(replay, later, replay.length), au.bytesPerFrame(), au.rate / 10);
            }
        });
        assertEquals(0, log.count("error"), log.toString());
    }

    @Test
    void aFrameArrayThatCannotBeAllocatedEndsPlaybackWithAnError() throws Exception {
        Path clip = dir.resolve("huge.mkv");
        Process gen = new ProcessBuilder("gst-launch-1.0", "-q", "videotestsrc", "num-buffers=3", "!",
                "video/x-raw,width=3840,height=2160,framerate=5/1", "!", "jpegenc", "!", "matroskamux", "!",
                "filesink", "location=" + clip).inheritIO().start();
        assertEquals(0, gen.waitFor(), "could not generate the clip");
        // A heap that cannot hold one 33 MB frame array.
        ChildJvm.Result r = ChildJvm.run(HugeFrames.class, Map.of(), List.of("-Xmx24m"), Duration.ofSeconds(60),
                clip.toUri().toString());
        assertFalse(r.timedOut, r.toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertTrue(r.out.contains("event: error Could not allocate the frame array for 3840x2160 video"), r.toString());
        assertFalse(r.out.contains("event: endOfStream"), r.toString());
        assertFalse(r.out.contains("event: frame"), r.toString());
    }

    /** Plays a clip into frame output and prints its events. */
    public static final class HugeFrames {
        public static void main(String[] args) throws Exception {
            EventLog log = new EventLog();
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput((pixels, format) -> System.out.println("event: frame"));
                player.open(args[0]);
                player.start();
                log.awaitCondition(events -> events.stream()
                        .anyMatch(e -> e.name.equals("error") || e.name.equals("endOfStream")), WAIT);
                Thread.sleep(500);
            }
            for (EventLog.Event e : log.events()) {
                System.out.println("event: " + e.name + (e.argument != null ? " " + e.argument : ""));
            }
            System.exit(0);
        }
    }
}
