package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.TestClips;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.LongPredicate;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * {@code seek(position, false)}: a seek to a key frame near the position that keeps its
 * direction (at or after the position when it is ahead of where playback is, at or before it
 * when it is behind), on clips with sound and picture whose key frames are 2 s apart (frames
 * at 25 fps, a key frame every 50), while {@code seek(position, true)} still lands exactly.
 * Where it landed is read three ways: {@code seekDone}, {@code getPosition()}, and the time of
 * the frame the frame output gets.
 */
class KeyframeSeekTest {
    private static final Duration WAIT = Duration.ofSeconds(30);
    private static final long MS = 1_000_000L;
    private static final long SECOND = 1000 * MS;
    private static final long KEY_INTERVAL = 2 * SECOND;
    private static final long FRAME = 40 * MS;

    @TempDir
    static Path dir;

    /** 10 s of a moving ball with a tone; key frames at 0, 2, 4, 6 and 8 s only. */
    static Path clip(String name) throws Exception {
        String video = "videotestsrc num-buffers=250 pattern=ball"
                + " ! video/x-raw,width=320,height=240,framerate=25/1 ! ";
        String audio = " audiotestsrc num-buffers=430 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! ";
        // No scene-cut key frames: only every 50th frame is one.
        String x264 = "x264enc key-int-max=50 option-string=scenecut=0 speed-preset=ultrafast";
        String pipeline;
        switch (name) {
        case "h264-aac.mp4":
            pipeline = video + x264 + " bframes=0 ! h264parse ! m." + audio + "avenc_aac ! m. mp4mux name=m";
            break;
        case "h264-vorbis.mkv":
            pipeline = video + x264 + " ! h264parse ! m." + audio + "vorbisenc ! m. matroskamux name=m";
            break;
        case "vp8-vorbis.webm":
            pipeline = video + "vp8enc keyframe-max-dist=50 deadline=1 ! m." + audio + "vorbisenc ! m. webmmux name=m";
            break;
        default:
            throw new IllegalArgumentException(name);
        }
        return TestClips.make(dir, name, pipeline.trim().split("\\s+"));
    }

    /** A player with frame output on a clip, recording each frame's time. */
    private static final class Fixture implements AutoCloseable {
        final GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        final EventLog log = EventLog.withControls();
        final List<Long> frameTimes = new CopyOnWriteArrayList<>();

        Fixture(String name) throws Exception {
            player.addListener(log);
            player.useFrameOutput(new FrameListener() {
                @Override
                public void frame(byte[] pixels, VideoFormat format) {}

                @Override
                public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
                    frameTimes.add(presentationNanos);
                }
            });
            player.open(clip(name).toUri().toString());
            assertTrue(log.await("opened", WAIT), log.toString());
        }

        void pauseAndPreroll() throws Exception {
            player.pause();
            assertTrue(awaitFrame(0, t -> t == 0), "no first frame: " + frameTimes);
            assertTrue(awaitPosition(p -> p == 0), "not at the start: " + player.getPosition());
        }

        /** Waits for a frame after the first {@code from} whose time matches. */
        boolean awaitFrame(int from, LongPredicate time) throws InterruptedException {
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (System.nanoTime() < deadline) {
                List<Long> times = frameTimes;
                for (int i = from; i < times.size(); i++) {
                    if (time.test(times.get(i))) {
                        return true;
                    }
                }
                Thread.sleep(10);
            }
            return false;
        }

        boolean awaitPosition(LongPredicate condition) throws InterruptedException {
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (System.nanoTime() < deadline) {
                if (condition.test(player.getPosition())) {
                    return true;
                }
                Thread.sleep(10);
            }
            return false;
        }

        /** Waits for seekDone number {@code count} and returns its position. */
        long awaitLanding(int count) throws InterruptedException {
            assertTrue(log.await("seekDone", count, WAIT), "no landing " + count + ": " + log);
            return Long.parseLong(log.arguments("seekDone").get(count - 1));
        }

        int landings() {
            return (int) log.count("seekDone");
        }

        /** Seeks and waits for it to land; returns where. */
        long seekAndLand(long target, boolean exact) throws InterruptedException {
            int count = landings() + 1;
            player.seek(target, exact);
            return awaitLanding(count);
        }

        @Override
        public void close() {
            player.close();
        }
    }

    static boolean onKeyFrame(long position) {
        long off = Math.floorMod(position, KEY_INTERVAL);
        return off <= MS || KEY_INTERVAL - off <= MS;
    }

    static String s(long nanos) {
        return String.format("%.3f s", nanos / 1e9);
    }

    /**
     * Paused, one seek after another, each from where the one before landed: a target ahead
     * lands on the next key frame, one behind on the key frame before it, one on a key frame
     * stays there, and an exact seek in between lands on its frame; each time the position,
     * seekDone and the frame shown agree.
     */
    @ParameterizedTest
    @ValueSource(strings = {"h264-aac.mp4", "h264-vorbis.mkv", "vp8-vorbis.webm"})
    void pausedSeeksLandOnKeyFramesInTheirDirection(String name) throws Exception {
        // {target ms, exact (1) or near (0), position after it ms, time of the frame shown ms}
        long[][] steps = {
            {3000, 0, 4000, 4000},  // ahead: the key frame after
            {5000, 0, 6000, 6000},  // ahead again, from 4 s
            {3000, 0, 2000, 2000},  // behind, from 6 s: the key frame before
            {500, 0, 0, 0},
            {7900, 0, 8000, 8000},
            {4500, 1, 4500, 4500},  // exact: the frame shown at 4.5 s (from 4.48 s)
            {4490, 0, 4000, 4000},  // just behind the exact landing
            {4500, 1, 4500, 4500},
            {4600, 0, 6000, 6000},  // just ahead of it
        };
        try (Fixture f = new Fixture(name)) {
            f.pauseAndPreroll();
            for (long[] step : steps) {
                long target = step[0] * MS;
                boolean exact = step[1] == 1;
                long expected = step[2] * MS;
                long shown = step[3] * MS;
                String what = (exact ? "exact" : "near") + " seek to " + s(target);
                int framesBefore = f.frameTimes.size();
                long landed = f.seekAndLand(target, exact);
                assertEquals(expected, landed, MS, what + " landed at " + s(landed) + "; " + f.log);
                assertTrue(f.awaitPosition(p -> Math.abs(p - expected) <= MS),
                        what + ": position " + s(f.player.getPosition()));
                assertTrue(f.awaitFrame(framesBefore, t -> Math.abs(t - shown) <= MS),
                        what + ": no frame at " + s(shown) + ", frames since: "
                                + f.frameTimes.subList(framesBefore, f.frameTimes.size()));
            }
            // From 6 s ahead past the last key frame, where there is none after: Matroska lands
            // on the last one, qtdemux at the position (the audio's frame there); either way
            // ahead of where it was and no further than the position.
            int framesBefore = f.frameTimes.size();
            long landed = f.seekAndLand(9000 * MS, false);
            assertTrue(landed >= 8000 * MS - MS && landed <= 9050 * MS, "past the last key frame: " + s(landed));
            assertTrue(f.awaitFrame(framesBefore, t -> t > landed - FRAME && t <= landed + MS),
                    "no frame at " + s(landed) + ": " + f.frameTimes.subList(framesBefore, f.frameTimes.size()));
            assertEquals(0, f.log.count("seekFailed"), f.log.toString());
            assertEquals(0, f.log.count("error"), f.log.toString());
        }
    }

    /**
     * Playing: a seek ahead never lands behind its target (so never behind where playback
     * was), one back never ahead of its target, both on key frames; the first new frame is the
     * key frame's, and playback goes on from there.
     */
    @ParameterizedTest
    @ValueSource(strings = {"h264-aac.mp4", "h264-vorbis.mkv", "vp8-vorbis.webm"})
    void playingSeeksKeepTheirDirection(String name) throws Exception {
        try (Fixture f = new Fixture(name)) {
            f.player.start();
            assertTrue(f.awaitPosition(p -> p >= 300 * MS), "not playing: " + f.log);
            long[] offsets = {2500 * MS, -1000 * MS, 1000 * MS, -2500 * MS};
            for (long offset : offsets) {
                long from = f.player.getPosition();
                long target = Math.max(0, from + offset);
                int framesBefore = f.frameTimes.size();
                long reported = f.seekAndLand(target, false);
                // Playing, seekDone tells the position a moment after the landing.
                long landed = reported - Math.floorMod(reported, KEY_INTERVAL);
                String what = "seek from " + s(from) + " to " + s(target) + " landed at " + s(reported);
                assertTrue(reported - landed < 300 * MS, what + ": not just after a key frame");
                if (offset > 0) {
                    assertTrue(landed >= target - MS && landed < target + KEY_INTERVAL, what);
                } else {
                    assertTrue(landed <= target + MS && landed > target - KEY_INTERVAL, what);
                }
                // Playback goes on from the key frame: its frame, then later ones.
                assertTrue(f.awaitFrame(framesBefore, t -> t >= landed + 200 * MS), what + ": not playing on");
                List<Long> since = new ArrayList<>(f.frameTimes.subList(framesBefore, f.frameTimes.size()));
                long first = since.stream().filter(t -> t >= landed - FRAME / 2).findFirst().orElse(-1L);
                assertEquals(landed, first, MS, what + ": first new frame; frames since the seek: " + since);
                assertTrue(f.awaitPosition(p -> p > landed), what + ": position " + s(f.player.getPosition()));
            }
            assertEquals(PlayerState.PLAYING, f.player.getState());
            assertEquals(0, f.log.count("error"), f.log.toString());
        }
    }

    /**
     * Seeks made back to back from the application thread, without waiting: whichever run and
     * whichever are replaced by the ones behind them, the last one is made from a key frame
     * before 7 s and lands on the one after it, at 8 s; every landing is a key frame.
     */
    @ParameterizedTest
    @ValueSource(strings = {"h264-aac.mp4", "vp8-vorbis.webm"})
    void backToBackSeeksFromTheApplicationThread(String name) throws Exception {
        try (Fixture f = new Fixture(name)) {
            f.pauseAndPreroll();
            for (long target : new long[] {3000 * MS, 5000 * MS, 1000 * MS, 7000 * MS}) {
                f.player.seek(target, false);
            }
            assertTrue(f.awaitPosition(p -> Math.abs(p - 8 * SECOND) <= MS),
                    "position " + s(f.player.getPosition()) + "; " + f.log);
            assertTrue(f.awaitFrame(0, t -> Math.abs(t - 8 * SECOND) <= MS), "frames " + f.frameTimes);
            assertTrue(f.log.awaitCondition(events -> events.stream().anyMatch(
                    e -> e.name.equals("seekDone") && Math.abs(Long.parseLong(e.argument) - 8 * SECOND) <= MS), WAIT),
                    f.log.toString());
            for (String landed : f.log.arguments("seekDone")) {
                assertTrue(onKeyFrame(Long.parseLong(landed)), "landed at " + landed + "; " + f.log);
            }
        }
    }

    /**
     * Each seek made inside the seekDone of the one before, paused and playing: each runs from
     * where the one before landed, so the landings are known exactly.
     */
    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void seeksMadeFromSeekDoneCallbacks(boolean playing) throws Exception {
        long[] targets = {3000 * MS, 5000 * MS, 1000 * MS, 7000 * MS};
        long[] expected = {4000 * MS, 6000 * MS, 0, 8000 * MS};
        try (Fixture f = new Fixture("h264-vorbis.mkv")) {
            List<Long> landings = new CopyOnWriteArrayList<>();
            f.player.addListener(new PlayerListener() {
                @Override
                public void seekDone(long positionNanos) {
                    landings.add(positionNanos);
                    int next = landings.size();
                    if (next < targets.length) {
                        f.player.seek(targets[next], false);
                    }
                }
            });
            if (playing) {
                f.player.start();
                assertTrue(f.awaitPosition(p -> p > 0 && p < 1000 * MS), "not playing: " + f.log);
            } else {
                f.pauseAndPreroll();
            }
            f.player.seek(targets[0], false);
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (landings.size() < targets.length && System.nanoTime() < deadline) {
                Thread.sleep(10);
            }
            assertEquals(targets.length, landings.size(), f.log.toString());
            List<Long> got = new ArrayList<>(landings);
            // Playing, seekDone tells the position a moment after the landing.
            long late = playing ? 300 * MS : 0;
            for (int i = 0; i < targets.length; i++) {
                long landed = got.get(i);
                assertTrue(landed >= expected[i] - MS && landed <= expected[i] + MS + late,
                        "landing " + i + " of " + got);
            }
            if (playing) {
                assertTrue(f.awaitPosition(p -> p > 8000 * MS), "not playing on: " + s(f.player.getPosition()));
            } else {
                assertTrue(f.awaitFrame(0, t -> Math.abs(t - 8000 * MS) <= MS), "frames " + f.frameTimes);
                assertEquals(8000 * MS, f.player.getPosition(), MS);
            }
        }
    }
}
