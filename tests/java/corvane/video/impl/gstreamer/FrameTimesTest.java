package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.MediaHooks;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.Consumer;
import java.util.stream.Collectors;
import java.util.stream.LongStream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Presentation times of delivered frames, and that every frame shown is delivered once: the
 * frame that prerolls a paused player is not delivered again when playback starts.
 */
class FrameTimesTest {
    private static final Duration WAIT = Duration.ofSeconds(20);
    private static final long FRAME = 40_000_000L; // the 25 frames-per-second clips

    /** A player whose frames, by output kind, append their times to {@code times}. */
    private static GstMediaDecodingPlayer player(String output, List<Long> times) {
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        switch (output) {
        case "bytes":
            player.useFrameOutput(new FrameListener() {
                @Override
                public void frame(byte[] pixels, VideoFormat format) {
                    throw new AssertionError("the two-argument form was called instead");
                }

                @Override
                public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
                    times.add(presentationNanos);
                }
            });
            break;
        case "direct":
            player.useDirectFrameOutput(f -> times.add(f.presentationNanos()));
            break;
        default:
            player.useDirectFrameOutput(f -> times.add(f.presentationNanos()), DirectFrameFormat.NATIVE);
        }
        // Each frame is expected once: a loaded machine delivers some late, and they must not be dropped.
        MediaHooks.tuneVideoSink(player, true, false);
        return player;
    }

    private static List<Long> clipTimes(long from, int count) {
        return LongStream.range(from, from + count).map(i -> i * FRAME).boxed().collect(Collectors.toList());
    }

    private static void awaitCount(List<Long> times, int count) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT.toNanos();
        while (times.size() < count && System.nanoTime() < deadline) {
            Thread.sleep(5);
        }
    }

    /** Waits until no frame has come for a while; the count then. */
    private static int quiet(List<Long> times) throws InterruptedException {
        int seen = -1;
        long deadline = System.nanoTime() + WAIT.toNanos();
        while (System.nanoTime() < deadline) {
            Thread.sleep(400);
            if (times.size() == seen) {
                break;
            }
            seen = times.size();
        }
        return times.size();
    }

    @ParameterizedTest(name = "{0} into {1}, preroll first: {2}")
    @CsvSource({
        "ball.ogg, bytes,  true",
        "ball.mkv, bytes,  true",
        "ball.mkv, bytes,  false",
        "ball.ogg, direct, true",
        "ball.mkv, direct, false",
        "ball.mkv, native, true",
    })
    void aClipPlayedThroughDeliversEachFrameOnceAtItsTime(String clip, String output, boolean prerollFirst)
            throws Exception {
        List<Long> times = new CopyOnWriteArrayList<>();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = player(output, times)) {
            player.addListener(log);
            player.open(Media.uri(clip));
            assertTrue(log.await("opened", WAIT), log.toString());
            if (prerollFirst) {
                player.pause();
                awaitCount(times, 1);
                assertEquals(List.of(0L), List.copyOf(times), "the preroll frame");
                quiet(times);
            }
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(0, log.count("error"), log.toString());
        }
        // 50 frames of 40 ms: strictly increasing, each once, at the clip's own times.
        assertEquals(clipTimes(0, 50), new ArrayList<>(times));
    }

    @ParameterizedTest(name = "{0} into {1}")
    @CsvSource({
        "ball.mkv, bytes",
        "ball.ogg, bytes",
        "ball.mkv, direct",
    })
    void eachStepWhilePausedDeliversTheFrameSteppedToOnce(String clip, String output) throws Exception {
        List<Long> times = new CopyOnWriteArrayList<>();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = player(output, times)) {
            player.addListener(log);
            player.open(Media.uri(clip));
            assertTrue(log.await("opened", WAIT), log.toString());
            player.pause();
            awaitCount(times, 1);
            assertEquals(1, quiet(times));
            player.frameStep(1);
            awaitCount(times, 2);
            assertEquals(2, quiet(times), times.toString());
            player.frameStep(3);
            awaitCount(times, 3);
            assertEquals(3, quiet(times), times.toString());
            assertEquals(List.of(0L, FRAME, 4 * FRAME), List.copyOf(times));
            // Playing on from the stepped-to frame does not deliver it again.
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(0, log.count("error"), log.toString());
        }
        List<Long> expected = new ArrayList<>(List.of(0L, FRAME));
        expected.addAll(clipTimes(4, 46));
        assertEquals(expected, new ArrayList<>(times));
    }
}
