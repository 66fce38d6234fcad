package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.Media;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Collectors;
import java.util.stream.LongStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Which frames a listener gets: every one in the every-frame mode, however slow it is; on the
 * clock, those in time, with the rest counted as dropped. The clips have audio and video, so
 * the audio's clock and its sink are in play too.
 */
class FrameModeTest {
    private static final Duration WAIT = Duration.ofSeconds(60);
    private static final long FRAME = 40_000_000L; // 25 frames per second
    /** A listener this slow misses every frame period by far more than the sink's lateness limit. */
    private static final long SLOW_MILLIS = 100;

    /** Frames seen by a player's listener: their times, and the byte[] output's format. */
    private static final class Seen {
        final List<Long> times = new CopyOnWriteArrayList<>();
        final AtomicReference<VideoFormat> format = new AtomicReference<>();
    }

    /**
     * A player whose frames, by output kind, are recorded in {@code seen} by a listener that
     * takes {@code delayMillis} for each; {@code mode}, when not null, is set before the output
     * is chosen ({@code modeFirst}) or after it.
     */
    private static GstMediaDecodingPlayer player(String output, Seen seen, long delayMillis, FrameMode mode,
            boolean modeFirst) {
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        if (mode != null && modeFirst) {
            player.setFrameMode(mode);
        }
        if (output.equals("bytes")) {
            player.useFrameOutput(new FrameListener() {
                @Override
                public void frame(byte[] pixels, VideoFormat f) {
                    throw new AssertionError("the two-argument form was called instead");
                }

                @Override
                public void frame(byte[] pixels, VideoFormat f, long presentationNanos) {
                    seen.format.set(f);
                    seen.times.add(presentationNanos);
                    pause(delayMillis);
                }
            });
        } else {
            player.useDirectFrameOutput(f -> {
                seen.times.add(f.presentationNanos());
                pause(delayMillis);
            }, DirectFrameFormat.NATIVE);
        }
        if (mode != null && !modeFirst) {
            player.setFrameMode(mode);
        }
        return player;
    }

    private static void pause(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static List<Long> clipTimes(int count) {
        return LongStream.range(0, count).map(i -> i * FRAME).boxed().collect(Collectors.toList());
    }

    /** Plays {@code clip} to its end; returns the dropped count then. */
    private static long playThrough(GstMediaDecodingPlayer player, String clip) throws Exception {
        EventLog log = new EventLog();
        player.addListener(log);
        player.open(Media.uri(clip));
        player.start();
        assertTrue(log.await("endOfStream", WAIT), log.toString());
        assertEquals(0, log.count("error"), log.toString());
        return player.getDroppedFrames();
    }

    @ParameterizedTest(name = "{0} into {1}, mode set first: {3}")
    @CsvSource({
        "sample.mkv,      bytes,  75, true",
        "h264-aac.mp4,    bytes,  50, false",
        "h264-aac.ts,     direct, 50, true",
        "h264-vorbis.mkv, direct, 50, false",
    })
    void everyFrameModeDeliversEveryFrameToASlowListener(String clip, String output, int frames, boolean modeFirst)
            throws Exception {
        Seen seen = new Seen();
        try (GstMediaDecodingPlayer player = player(output, seen, SLOW_MILLIS, FrameMode.EVERY_FRAME, modeFirst)) {
            assertEquals(FrameMode.EVERY_FRAME, player.getFrameMode());
            assertEquals(0, playThrough(player, clip));
        }
        // Each frame once, in order, a frame period apart (MPEG-TS starts its clock at 125 ms).
        List<Long> times = new ArrayList<>(seen.times);
        long first = times.isEmpty() ? 0 : times.get(0);
        assertEquals(clipTimes(frames), times.stream().map(t -> t - first).collect(Collectors.toList()));
        if (output.equals("bytes")) {
            VideoFormat f = seen.format.get();
            assertEquals(25, f.fpsNumerator(), f.toString());
            assertEquals(1, f.fpsDenominator(), f.toString());
            assertEquals(25.0, f.frameRate(), 1e-9);
            assertEquals(3 * FRAME, f.frameTimeNanos(3));
        }
    }

    /** No clock: a fast listener gets the clip well before it would have played in real time. */
    @Test
    void everyFrameModeRunsAsFastAsFramesDecode() throws Exception {
        Seen seen = new Seen();
        long start = System.nanoTime();
        try (GstMediaDecodingPlayer player = player("bytes", seen, 0, FrameMode.EVERY_FRAME, true)) {
            playThrough(player, "redball.mkv"); // 200 frames: 8 s in real time
        }
        long elapsed = System.nanoTime() - start;
        assertEquals(200, seen.times.size());
        assertTrue(elapsed < 200 * FRAME / 2, "took " + elapsed / 1_000_000 + " ms, as if on the clock");
    }

    @ParameterizedTest(name = "{0} into {1}")
    @CsvSource({
        "sample.mkv,   bytes,  75",
        "h264-aac.mp4, direct, 50",
    })
    void clockedModeCountsEachFrameItDoesNotDeliver(String clip, String output, int frames) throws Exception {
        Seen seen = new Seen();
        long dropped;
        try (GstMediaDecodingPlayer player = player(output, seen, SLOW_MILLIS, null, false)) {
            assertEquals(FrameMode.CLOCKED, player.getFrameMode());
            assertEquals(0, player.getDroppedFrames());
            dropped = playThrough(player, clip);
        }
        assertTrue(dropped > 0, "a listener slower than the frame period lost no frame: " + seen.times.size());
        assertEquals(frames, seen.times.size() + dropped, "delivered " + seen.times.size() + ", dropped " + dropped);
        // What was delivered is in order, at the clip's own times.
        for (int i = 1; i < seen.times.size(); i++) {
            assertTrue(seen.times.get(i) > seen.times.get(i - 1), seen.times.toString());
        }
    }

    /** A seek starts the sink's own count again; the player's goes on. */
    @Test
    void droppedCountSurvivesASeek() throws Exception {
        Seen seen = new Seen();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = player("bytes", seen, SLOW_MILLIS, null, false)) {
            player.addListener(log);
            player.open(Media.uri("redball.mkv"));
            player.start();
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (player.getDroppedFrames() < 5 && System.nanoTime() < deadline) {
                Thread.sleep(20);
            }
            long before = player.getDroppedFrames();
            assertTrue(before >= 5, "dropped " + before);
            player.seek(6_000_000_000L);
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            // Frames between the seek's target and the end, delivered or dropped, add to the count.
            assertTrue(player.getDroppedFrames() >= before, before + " then " + player.getDroppedFrames());
        }
    }

    /** Every frame plays no sound (an audio sink would hold the video to the clock); on the clock it does. */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"EVERY_FRAME, false", "CLOCKED, true"})
    void anAudioSinkHearsTheClipOnlyOnTheClock(FrameMode mode, boolean heard) throws Exception {
        Seen seen = new Seen();
        AudioRecorder audio = new AudioRecorder();
        try (GstMediaDecodingPlayer player = player("bytes", seen, 0, mode, false)) {
            player.setAudioSink(audio);
            playThrough(player, "sample.mkv");
        }
        assertEquals(75, seen.times.size());
        assertEquals(heard, audio.calls().contains("audioWrite"), audio.callOutline().toString());
    }

    @Test
    void frameModeIsSetBeforeOpenOnly() throws Exception {
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            assertThrows(NullPointerException.class, () -> player.setFrameMode(null));
            player.useFrameOutput((p, f) -> { });
            player.open(Media.uri("short.mkv"));
            assertThrows(IllegalStateException.class, () -> player.setFrameMode(FrameMode.EVERY_FRAME));
            assertEquals(FrameMode.CLOCKED, player.getFrameMode());
        }
        GstMediaDecodingPlayer closed = new GstMediaDecodingPlayer();
        closed.close();
        assertEquals(-1, closed.getDroppedFrames());
        assertThrows(IllegalStateException.class, () -> closed.setFrameMode(FrameMode.CLOCKED));
    }
}
