package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ContentLog;
import corvane.video.impl.gstreamer.testing.Media;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Looping and the next media on clips with both sound and picture, in each container people
 * play: frames and samples keep coming across the seams, queries answer throughout, and the
 * end comes once. Each clip is 2 s: 50 frames at 25 fps and a stereo tone.
 */
class AvContinuityTest {
    private static final Duration WAIT = Duration.ofSeconds(30);
    private static final int CLIP_FRAMES = 50;

    /** Frame times as they arrive, with the wall time of each. */
    static final class Frames implements FrameListener {
        private final List<long[]> seen = new ArrayList<>();

        @Override
        public void frame(byte[] pixels, VideoFormat format) {}

        @Override
        public synchronized void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
            seen.add(new long[] {presentationNanos, System.nanoTime()});
            notifyAll();
        }

        synchronized int count() {
            return seen.size();
        }

        synchronized boolean await(int n, Duration timeout) throws InterruptedException {
            long end = System.nanoTime() + timeout.toNanos();
            while (seen.size() < n) {
                long left = end - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                TimeUnit.NANOSECONDS.timedWait(this, left);
            }
            return true;
        }

        /** Where the frame times start again from the beginning: the seams. */
        synchronized List<Integer> seams() {
            List<Integer> out = new ArrayList<>();
            for (int i = 1; i < seen.size(); i++) {
                if (seen.get(i)[0] < seen.get(i - 1)[0]) {
                    out.add(i);
                }
            }
            return out;
        }

        /** The wall time between the last frame before seam {@code i} and the first after, in ms. */
        synchronized double gapMs(int i) {
            return (seen.get(i)[1] - seen.get(i - 1)[1]) / 1e6;
        }

        synchronized String outline() {
            StringBuilder b = new StringBuilder();
            for (long[] f : seen) {
                b.append(f[0] / 1_000_000).append(' ');
            }
            return b.toString();
        }
    }

    private static String clip(String name) {
        Assumptions.assumeTrue(Files.exists(Paths.get(System.getProperty("jnm.media.dir"), name)),
                name + " was not made (no encoder for it)");
        return Media.uri(name);
    }

    /** A position query must answer at once, whatever the pipeline is doing. */
    private static void assertQueriesAnswer(GstMediaDecodingPlayer player) throws Exception {
        CompletableFuture<Long> position = CompletableFuture.supplyAsync(player::getPosition);
        CompletableFuture<Long> duration = CompletableFuture.supplyAsync(player::getDuration);
        assertTrue(position.get(2, TimeUnit.SECONDS) >= 0, "position");
        assertTrue(duration.get(2, TimeUnit.SECONDS) > 0, "duration");
        player.getState();
    }

    @ParameterizedTest
    @ValueSource(strings = {"av.webm", "av.mp4", "av.mkv", "av.ogg"})
    void loopsSoundAndPictureAcrossSeams(String name) throws Exception {
        String uri = clip(name);
        Frames frames = new Frames();
        AudioRecorder audio = new AudioRecorder();
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            player.setAudioSink(audio);
            player.setLooping(true);
            player.open(uri);
            player.start();
            int passes = 4;
            for (int pass = 1; pass <= passes; pass++) {
                assertTrue(frames.await(pass * CLIP_FRAMES - 5, WAIT),
                        "pass " + pass + ": " + frames.count() + " frames: " + frames.outline() + " " + log);
                assertQueriesAnswer(player);
            }
            long bytes = audio.consumedStream().length;
            // Four passes of 2 s of 44.1 kHz stereo: at least three whole passes of samples.
            int bytesPerFrame = audio.opens().get(0).bytesPerFrame;
            assertTrue(bytes >= 3L * 2 * 44100 * bytesPerFrame, bytes + " audio bytes");
            assertEquals(0, log.count("endOfStream"), log.toString());
            assertEquals(0, log.count("error"), log.toString());
            player.setLooping(false);
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(1, log.count("endOfStream"), log.toString());
        }
        List<Integer> seams = frames.seams();
        assertTrue(seams.size() >= 3, "seams " + seams + " in " + frames.outline());
        StringBuilder gaps = new StringBuilder();
        for (int s : seams) {
            gaps.append(String.format(" %.0f", frames.gapMs(s)));
        }
        System.out.println("seam " + name + " loop: frame gaps at the seams (ms):" + gaps);
    }

    @ParameterizedTest
    @ValueSource(strings = {"av.webm", "av.mp4", "av.mkv", "av.ogg"})
    void theNextMediaFollowsWithSoundAndPicture(String name) throws Exception {
        String uri = clip(name);
        Frames frames = new Frames();
        AudioRecorder audio = new AudioRecorder();
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            player.setAudioSink(audio);
            player.open(uri);
            player.setNext(uri);
            player.start();
            assertTrue(frames.await(CLIP_FRAMES + 40, WAIT), frames.count() + " frames: " + frames.outline() + log);
            assertQueriesAnswer(player);
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(1, log.count("mediaChanged"), log.toString());
            assertEquals(1, log.count("endOfStream"), log.toString());
            assertEquals(0, log.count("error"), log.toString());
            int bytesPerFrame = audio.opens().get(0).bytesPerFrame;
            long bytes = audio.consumedStream().length;
            assertTrue(bytes >= 2L * 1.8 * 44100 * bytesPerFrame, bytes + " audio bytes for two items");
        }
        List<Integer> seams = frames.seams();
        assertEquals(1, seams.size(), frames.outline());
        assertTrue(frames.count() >= 2 * CLIP_FRAMES - 4, frames.count() + " frames: " + frames.outline());
        System.out.printf("seam %s next: frame gap at the switch %.0f ms%n", name, frames.gapMs(seams.get(0)));
    }
}
