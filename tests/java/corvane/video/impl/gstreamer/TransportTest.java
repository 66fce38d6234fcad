package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.FrameRecorder;
import corvane.video.impl.gstreamer.testing.Media;
import java.time.Duration;
import java.util.Arrays;
import java.util.function.LongPredicate;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class TransportTest {
    private static final Duration WAIT = Duration.ofSeconds(20);
    private static final Duration QUIET = Duration.ofMillis(400);
    private static final long MS = 1_000_000L;
    /* One frame of the 25 frames-per-second clips. */
    private static final long FRAME = 40 * MS;

    /** A player with frame output, open on {@code clip}, its loop running. */
    private static final class Fixture implements AutoCloseable {
        final GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        final EventLog log = new EventLog();
        final FrameRecorder frames = new FrameRecorder();

        Fixture(String clip) throws Exception {
            player.addListener(log);
            player.useFrameOutput(frames);
            player.open(Media.uri(clip));
            assertTrue(log.await("opened", WAIT), log.toString());
        }

        /** Pauses and waits for the preroll frame. */
        void pauseAndPreroll() throws Exception {
            player.pause();
            assertTrue(frames.await(1, WAIT), "no preroll frame");
            assertTrue(awaitPosition(p -> p >= 0), "no position while paused");
        }

        boolean awaitPosition(LongPredicate condition) throws InterruptedException {
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (System.nanoTime() < deadline) {
                if (condition.test(player.getPosition())) {
                    return true;
                }
                Thread.sleep(20);
            }
            return false;
        }

        @Override
        public void close() {
            player.close();
        }
    }

    @Test
    void positionAndDurationAreUnknownUntilPaused() throws Exception {
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        try {
            player.useFrameOutput(new FrameRecorder());
            assertEquals(-1, player.getPosition(), "before open");
            assertEquals(-1, player.getDuration(), "before open");
            EventLog log = new EventLog();
            player.addListener(log);
            player.open(Media.uri("short.mkv"));
            assertTrue(log.await("opened", WAIT));
            assertEquals(-1, player.getPosition(), "while READY");
            assertEquals(-1, player.getDuration(), "while READY");
            player.close();
            assertEquals(-1, player.getPosition(), "after close");
            assertEquals(-1, player.getDuration(), "after close");
        } finally {
            player.close();
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"short.ogg", "short.mkv"})
    void pausedPlayerKnowsDurationAndPosition(String clip) throws Exception {
        try (Fixture f = new Fixture(clip)) {
            f.pauseAndPreroll();
            long duration = f.player.getDuration();
            assertTrue(Math.abs(duration - 1000 * MS) <= FRAME, "duration " + duration);
            long position = f.player.getPosition();
            assertTrue(position >= 0 && position <= FRAME, "position " + position);
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"ball.ogg", "ball.mkv"})
    void seekWhilePausedLandsNearTheTargetAndShowsItsFrame(String clip) throws Exception {
        try (Fixture f = new Fixture(clip)) {
            f.pauseAndPreroll();
            int before = f.frames.awaitQuiet(QUIET, WAIT);
            byte[] first = f.frames.last();
            long target = 1200 * MS;
            f.player.seek(target);
            assertTrue(f.awaitPosition(p -> Math.abs(p - target) <= 2 * FRAME),
                    "position " + f.player.getPosition() + " after seek to " + target);
            assertTrue(f.frames.await(before + 1, WAIT), "no frame after the seek");
            assertFalse(Arrays.equals(first, f.frames.last()), "the frame shown after the seek is the first one");
            // Still paused: nothing more arrives, and playing on reaches the end.
            int after = f.frames.awaitQuiet(QUIET, WAIT);
            assertEquals(before + 1, after, "frames while paused after the seek");
            f.player.start();
            assertTrue(f.log.await("endOfStream", WAIT), f.log.toString());
            assertEquals(0, f.log.count("error"), f.log.toString());
            // From 1.2 s of a 2 s clip, about 20 frames are left.
            int played = f.frames.frames() - after;
            assertTrue(played >= 15 && played <= 25, played + " frames played from 1.2 s");
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"short.ogg", "short.mkv"})
    void rewindAfterTheEndPlaysTheClipAgain(String clip) throws Exception {
        FdCapture.Output out = FdCapture.capture(() -> {
            try (Fixture f = new Fixture(clip)) {
                f.player.start();
                assertTrue(f.log.await("endOfStream", WAIT), f.log.toString());
                int firstRun = f.frames.frames();
                f.player.rewind();
                assertTrue(f.log.await("endOfStream", 2, WAIT), "no second end: " + f.log);
                assertEquals(0, f.log.count("error"), f.log.toString());
                int secondRun = f.frames.frames() - firstRun;
                assertTrue(secondRun >= 24, secondRun + " frames after rewind, first run " + firstRun);
                assertTrue(f.player.getPosition() >= 900 * MS, "position at the end " + f.player.getPosition());
            }
        });
        assertFalse(out.out.contains("Error: "), out.toString());
    }

    @ParameterizedTest
    @ValueSource(strings = {"ball.ogg", "ball.mkv"})
    void rewindWhilePausedLandsAtTheStart(String clip) throws Exception {
        try (Fixture f = new Fixture(clip)) {
            f.pauseAndPreroll();
            f.frames.awaitQuiet(QUIET, WAIT);
            byte[] first = f.frames.last();
            f.player.seek(1500 * MS);
            assertTrue(f.awaitPosition(p -> p >= 1400 * MS), "seek before rewind");
            int beforeRewind = f.frames.awaitQuiet(QUIET, WAIT);
            f.player.rewind();
            assertTrue(f.awaitPosition(p -> p >= 0 && p <= FRAME), "position after rewind " + f.player.getPosition());
            assertTrue(f.frames.await(beforeRewind + 1, WAIT), "no frame after rewind");
            f.frames.awaitQuiet(QUIET, WAIT);
            assertTrue(Arrays.equals(first, f.frames.last()), "the frame after rewind is not the first frame");
            assertEquals(0, f.log.count("error"), f.log.toString());
            f.player.start();
            assertTrue(f.log.await("endOfStream", WAIT), f.log.toString());
            assertEquals(0, f.log.count("error"), f.log.toString());
        }
    }

    @ParameterizedTest
    @ValueSource(strings = {"ball.ogg", "ball.mkv"})
    void frameStepWhilePausedShowsOneFrame(String clip) throws Exception {
        try (Fixture f = new Fixture(clip)) {
            f.pauseAndPreroll();
            int count = f.frames.awaitQuiet(QUIET, WAIT);
            long position = f.player.getPosition();
            byte[] shown = f.frames.last();
            for (long step : new long[] {1, 1, 3}) {
                f.player.frameStep(step);
                assertTrue(f.frames.await(count + 1, WAIT), "no frame after frameStep(" + step + ")");
                int now = f.frames.awaitQuiet(QUIET, WAIT);
                assertEquals(count + 1, now, "frames after frameStep(" + step + ")");
                assertFalse(Arrays.equals(shown, f.frames.last()), "frameStep(" + step + ") showed the same frame");
                long expected = position + step * FRAME;
                long p0 = position;
                assertTrue(f.awaitPosition(p -> p > p0 && Math.abs(p - expected) <= FRAME / 2),
                        "position " + f.player.getPosition() + " after frameStep(" + step + ") from " + position);
                count = now;
                position = f.player.getPosition();
                shown = f.frames.last();
            }
            assertEquals(0, f.log.count("error"), f.log.toString());
        }
    }

    @Test
    void oddArgumentsDoNotBreakThePlayer() throws Exception {
        FdCapture.Output out = FdCapture.capture(() -> {
            try (Fixture f = new Fixture("ball.mkv")) {
                f.pauseAndPreroll();
                int count = f.frames.awaitQuiet(QUIET, WAIT);
                f.player.seek(-1_000_000_000L);
                f.player.seek(Long.MIN_VALUE);
                f.player.seek(Long.MAX_VALUE);
                for (long bad : new long[] {0, -1, Long.MIN_VALUE}) {
                    assertThrows(IllegalArgumentException.class, () -> f.player.frameStep(bad), "frameStep(" + bad + ")");
                }
                f.frames.awaitQuiet(QUIET, WAIT);
                assertTrue(f.player.getPosition() >= 0, "position lost");
                f.player.seek(100 * MS);
                assertTrue(f.awaitPosition(p -> Math.abs(p - 100 * MS) <= 2 * FRAME),
                        "seek after odd arguments: position " + f.player.getPosition());
                f.player.start();
                assertTrue(f.log.await("endOfStream", WAIT), f.log.toString());
            }
        });
        assertFalse(out.out.contains("Error: "), out.toString());
        assertFalse(out.err.contains("CRITICAL"), out.toString());
    }

    @Test
    void frameStepWithoutVideoSinkDoesNothing() throws Exception {
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.open(Media.uri("tone.flac"));
            assertTrue(log.await("opened", WAIT));
            player.frameStep(1);
            player.pause();
            player.frameStep(1);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(0, log.count("error"), log.toString());
        }
    }
}
