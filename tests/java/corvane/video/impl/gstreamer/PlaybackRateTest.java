package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.TestClips;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Playback rate and exact seeks, on clips whose frames show their index: a white bar on black
 * that moves a fixed number of pixels per frame, so the picture tells which frame it is.
 */
class PlaybackRateTest {
    private static final Duration WAIT = Duration.ofSeconds(30);
    private static final long MS = 1_000_000L;
    private static final long FRAME = 40 * MS;

    @TempDir
    static Path dir;

    /** Frames of a bar clip moving {@code step} pixels a frame, as indices, in arrival order. */
    static final class BarFrames implements FrameListener {
        private final int step;
        private final List<Integer> indices = new ArrayList<>();

        BarFrames(int step) {
            this.step = step;
        }

        @Override
        public synchronized void frame(byte[] pixels, VideoFormat format) {
            indices.add(index(pixels, format, step));
            notifyAll();
        }

        synchronized List<Integer> indices() {
            return new ArrayList<>(indices);
        }

        synchronized int count() {
            return indices.size();
        }

        synchronized int last() {
            return indices.isEmpty() ? -1 : indices.get(indices.size() - 1);
        }

        synchronized boolean await(int count, Duration timeout) throws InterruptedException {
            long deadline = System.nanoTime() + timeout.toNanos();
            while (indices.size() < count) {
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                wait(Math.max(1, left / 1_000_000));
            }
            return true;
        }

        /** The left edge of the bar on the middle row, in steps; -1 when there is no bar. */
        static int index(byte[] pixels, VideoFormat format, int step) {
            int y = format.height() / 2;
            for (int x = 0; x < format.width(); x++) {
                if ((pixels[format.offset(x, y) + VideoFormat.GREEN] & 0xff) > 128) {
                    return Math.round((float) x / step);
                }
            }
            return -1;
        }
    }

    /** A bar clip: {@code frames} frames at 25 per second, one key frame only, in {@code mux}. */
    static Path barClip(String name, int frames, int step, String encoder, String mux) throws Exception {
        List<String> p = new ArrayList<>(List.of("videotestsrc", "num-buffers=" + frames, "pattern=bar",
                "horizontal-speed=-" + step, "foreground-color=0xffffffff", "background-color=0xff000000", "!",
                "video/x-raw,width=256,height=32,framerate=25/1", "!"));
        p.addAll(List.of(encoder.split(" ")));
        p.addAll(List.of("!", mux));
        return TestClips.make(dir, name, p.toArray(new String[0]));
    }

    static Path theoraOgg() throws Exception {
        return barClip("bar.ogg", 50, 4, "theoraenc keyframe-freq=64", "oggmux");
    }

    /**
     * seek(t, true) lands on the frame shown at t, for ten positions in a clip with a single key
     * frame (where a seek that is not exact may land anywhere near).
     */
    @Test
    void exactSeekLandsOnTheFrameOfThePosition() throws Exception {
        Path clip = theoraOgg();
        BarFrames frames = new BarFrames(4);
        EventLog log = EventLog.withControls();
        List<String> table = new ArrayList<>();
        int[] targets = {3, 7, 12, 18, 22, 27, 33, 38, 41, 47};
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput(frames);
                player.open(clip);
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
                assertTrue(frames.await(1, WAIT));
                assertEquals(0, frames.last(), frames.indices().toString());
                int n = 0;
                for (int target : targets) {
                    // Somewhere inside the frame, not on its first nanosecond.
                    long t = target * FRAME + 17 * MS;
                    int before = frames.count();
                    player.seek(t, true);
                    n++;
                    assertTrue(log.await("seekDone", n, WAIT), log.toString());
                    assertTrue(frames.await(before + 1, WAIT), "no frame after the seek to " + t);
                    table.add(target + " -> " + frames.last() + " (seekDone " + log.arguments("seekDone").get(n - 1)
                            + ")");
                }
            }
        });
        System.out.println("exact seeks, frame wanted -> frame shown: " + table);
        for (int i = 0; i < targets.length; i++) {
            assertEquals(targets[i] + " -> " + targets[i], table.get(i).substring(0, table.get(i).indexOf(" (")),
                    table.toString());
        }
    }

    /**
     * At rate 2 a 4 s clip with a tone plays in half the time: the frames come in order, the
     * sink receives 2 s of audio, and the tone keeps its pitch.
     */
    @Test
    void rateTwoPlaysTwiceAsFastAndKeepsThePitch() throws Exception {
        Path clip = TestClips.make(dir, "bar-tone.mkv", "videotestsrc", "num-buffers=100", "pattern=bar",
                "horizontal-speed=-2", "foreground-color=0xffffffff", "background-color=0xff000000", "!",
                "video/x-raw,width=256,height=32,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "audiotestsrc", "num-buffers=172", "samplesperbuffer=1024", "freq=440", "volume=0.5", "!",
                "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", "flacenc", "!", "queue", "!",
                "mux.", "matroskamux", "name=mux");
        BarFrames frames = new BarFrames(2);
        AudioRecorder sink = new AudioRecorder();
        EventLog log = EventLog.withControls();
        long[] wall = new long[1];
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput(frames);
                player.setAudioSink(sink);
                player.setRate(2.0);
                player.open(clip);
                player.start();
                assertTrue(log.await("started", WAIT), log.toString());
                long t0 = System.nanoTime();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                wall[0] = System.nanoTime() - t0;
            }
        });
        List<Integer> order = frames.indices();
        AudioRecorder.Open open = sink.opens().get(0);
        short[] samples = monoSamples(sink.offeredStream(), open);
        int first = firstLoud(samples);
        int last = lastLoud(samples);
        double seconds = (last - first) / (double) open.rate;
        double hertz = risingCrossings(samples, first, last) / seconds;
        System.out.printf("rate 2: %d frames, wall %d ms, tone %.3f s at %.1f Hz%n", order.size(), wall[0] / MS,
                seconds, hertz);
        assertIncreasing(order);
        assertTrue(order.get(order.size() - 1) >= 97, order.toString());
        assertEquals(2.0, seconds, 0.15, "seconds of tone the sink received");
        assertEquals(440, hertz, 440 * 0.03, "the tone's pitch");
        assertTrue(wall[0] < 3_500 * MS, "4 s at rate 2 took " + wall[0] / MS + " ms");
    }

    /**
     * Over the whole range a rate may take, set before open, the position advances at that rate
     * against the wall clock (a 16 s clip with video and a tone, into a sink that takes the audio
     * in real time).
     */
    @ParameterizedTest(name = "rate {0}")
    @CsvSource({"0.0625", "0.25", "1.0", "4.0", "16.0"})
    void positionAdvancesAtTheRateOverTheWholeRange(double rate) throws Exception {
        Path clip = TestClips.make(dir, "bar-tone-16s.mkv", "videotestsrc", "num-buffers=400", "pattern=bar",
                "!", "video/x-raw,width=64,height=16,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "audiotestsrc", "num-buffers=690", "samplesperbuffer=1024", "freq=440", "!",
                "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", "flacenc", "!", "queue", "!", "mux.",
                "matroskamux", "name=mux");
        EventLog log = EventLog.withControls();
        long[] p = new long[4];
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setAudioSink(new AudioRecorder());
                player.setRate(rate);
                player.open(clip);
                player.start();
                assertTrue(log.await("started", WAIT), log.toString());
                Thread.sleep(200);
                p[0] = player.getPosition();
                p[1] = System.nanoTime();
                Thread.sleep(700);
                p[2] = player.getPosition();
                p[3] = System.nanoTime();
                assertEquals(0, log.count("endOfStream"), "ended too early: " + log);
            }
        });
        double measured = (p[2] - p[0]) / (double) (p[3] - p[1]);
        System.out.printf("rate %.4f: position advanced %.4f times the wall clock%n", rate, measured);
        assertEquals(rate, measured, rate * 0.2, "position " + p[0] / MS + " -> " + p[2] / MS + " ms");
        assertEquals(0, log.count("error"), log + "\n" + out);
    }

    /**
     * The first rate other than 1 puts the pitch-keeping elements in place while its seek's
     * flush passes through the audio path. Made while paused, with the sink holding its preroll,
     * it returns every time: a swap that raced the flush used to leave the sink in its preroll
     * and the seek waiting for ever (about one call in ten on a 10 s MP3).
     */
    @Test
    void firstRateChangeWhilePausedReturnsEveryTime() throws Exception {
        Path clip = TestClips.make(dir, "tone-10s.mp3", "audiotestsrc", "num-buffers=490", "samplesperbuffer=900",
                "!", "audio/x-raw,format=S16LE,rate=44100,channels=1", "!", "lamemp3enc", "!", "xingmux");
        for (int i = 0; i < 40; i++) {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            EventLog log = EventLog.withControls();
            player.addListener(log);
            player.open(clip);
            player.pause();
            assertTrue(log.await("paused", WAIT), log.toString());
            Thread change = new Thread(() -> player.setRate(4.0), "rate change " + i);
            change.setDaemon(true);
            change.start();
            change.join(5000);
            // A hung player is left as it is: closing it would hang too.
            assertFalse(change.isAlive(), "setRate(4.0) while paused did not return, attempt " + (i + 1));
            player.close();
        }
    }

    /** A rate change while paused keeps the position; the frames then come at the new rate. */
    @Test
    void rateChangeWhilePausedKeepsThePosition() throws Exception {
        Path clip = theoraOgg();
        BarFrames frames = new BarFrames(4);
        EventLog log = EventLog.withControls();
        long[] positions = new long[2];
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput(frames);
                player.open(clip);
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
                player.seek(800 * MS, true);
                assertTrue(log.await("seekDone", WAIT), log.toString());
                positions[0] = player.getPosition();
                player.setRate(0.5);
                Thread.sleep(300);
                positions[1] = player.getPosition();
                int before = frames.count();
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                List<Integer> after = frames.indices().subList(before, frames.count());
                assertIncreasing(after);
                assertTrue(after.get(0) >= 19 && after.get(0) <= 21, after.toString());
            }
        });
        assertEquals(positions[0], positions[1], FRAME, "position before and after setRate(0.5)");
    }

    /**
     * A rate change while playing goes on from where the player was: the position does not
     * jump, the frames keep their order from the frame shown at the change, and the rest of
     * the clip plays at the new speed.
     */
    @ParameterizedTest(name = "rate {0}")
    @CsvSource({"2.0", "0.5"})
    void rateChangeWhilePlayingGoesOnFromThePosition(double rate) throws Exception {
        Path clip = barClip("bar-100.mkv", 100, 2, "theoraenc", "matroskamux");
        BarFrames frames = new BarFrames(2);
        EventLog log = EventLog.withControls();
        long[] at = new long[4];
        int[] shownAtChange = new int[2];
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput(frames);
                player.open(clip);
                player.start();
                assertTrue(frames.await(25, WAIT), "frames: " + frames.count());
                shownAtChange[0] = frames.count();
                shownAtChange[1] = frames.last();
                at[0] = player.getPosition();
                at[2] = System.nanoTime();
                player.setRate(rate);
                Thread.sleep(100);
                at[1] = player.getPosition();
                long t1 = System.nanoTime();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                at[3] = System.nanoTime() - t1;
                at[2] = t1 - at[2];
            }
        });
        List<Integer> after = frames.indices().subList(shownAtChange[0], frames.count());
        long left = 4000 * MS - at[1];
        System.out.printf("rate %.1f while playing: position %d ms at the change, %d ms %d ms later; "
                + "frame %d shown, then %s...; the remaining %d ms of media took %d ms%n", rate, at[0] / MS, at[1] / MS,
                at[2] / MS, shownAtChange[1], after.subList(0, Math.min(5, after.size())), left / MS, at[3] / MS);
        // Within the 100 ms that passed (at either rate) and a frame or two of seek latency.
        assertTrue(at[1] >= at[0] - 2 * FRAME && at[1] <= at[0] + (long) (rate * 100 * MS) + 3 * FRAME,
                "position " + at[0] / MS + " ms before the change, " + at[1] / MS + " ms after");
        assertIncreasing(after);
        assertTrue(after.get(0) >= shownAtChange[1] - 1 && after.get(0) <= shownAtChange[1] + 4,
                "frame " + shownAtChange[1] + " shown at the change, then " + after);
        assertTrue(after.get(after.size() - 1) >= 97, after.toString());
        double expected = left / rate;
        assertEquals(expected, at[3], expected * 0.2 + 150 * MS, "wall time of the rest at rate " + rate);
    }

    /**
     * Negative rates play backwards where the container allows it: the frames come in
     * decreasing order from the position down to the start.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "bar-back.mkv|theoraenc|matroskamux",
        "bar-back.webm|vp8enc keyframe-max-dist=100|webmmux",
        "bar-back.ogg|theoraenc keyframe-freq=64|oggmux",
        "bar-back.mp4|x264enc key-int-max=100|mp4mux"})
    void negativeRatePlaysBackwards(String name, String encoder, String mux) throws Exception {
        Path clip = barClip(name, 50, 4, encoder, mux);
        BarFrames frames = new BarFrames(4);
        EventLog log = EventLog.withControls();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput(frames);
                player.open(clip);
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
                player.seek(1600 * MS, true);
                assertTrue(log.await("seekDone", WAIT), log.toString());
                int before = frames.count();
                player.setRate(-1.0);
                player.start();
                assertTrue(log.awaitCondition(l -> l.stream().anyMatch(e -> e.name.equals("endOfStream")
                        || e.name.equals("error")), WAIT), log.toString());
                List<Integer> back = frames.indices().subList(before, frames.count());
                System.out.println(name + " at rate -1: " + back);
                assertEquals(0, log.count("error"), log.toString());
                assertTrue(back.size() >= 20, back.toString());
                for (int i = 1; i < back.size(); i++) {
                    assertTrue(back.get(i) <= back.get(i - 1), "not backwards: " + back);
                }
                assertTrue(back.get(0) >= 38 && back.get(0) <= 41, back.toString());
                assertTrue(back.get(back.size() - 1) <= 1, back.toString());
            }
        });
        assertFalse(out.out.contains("CRITICAL"), out.toString());
    }

    /** A negative rate set before open plays the media from its end down to its start. */
    @Test
    void negativeRateSetBeforeOpenPlaysFromTheEnd() throws Exception {
        Path clip = barClip("bar-back.mkv", 50, 4, "theoraenc", "matroskamux");
        BarFrames frames = new BarFrames(4);
        EventLog log = EventLog.withControls();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput(frames);
                player.setRate(-1.0);
                player.open(clip);
                player.start();
                assertTrue(log.awaitCondition(l -> l.stream().anyMatch(e -> e.name.equals("endOfStream")
                        || e.name.equals("error")), WAIT), log.toString());
            }
        });
        assertEquals(0, log.count("error"), log.toString());
        List<Integer> all = frames.indices();
        System.out.println("rate -1 from open: " + all);
        // The preroll may show the first frame before the backwards seek takes over.
        List<Integer> back = all.get(0) == 0 && all.size() > 1 ? all.subList(1, all.size()) : all;
        assertTrue(back.size() >= 45, back.toString());
        assertTrue(back.get(0) >= 48, back.toString());
        for (int i = 1; i < back.size(); i++) {
            assertTrue(back.get(i) <= back.get(i - 1), "not backwards: " + all);
        }
        assertTrue(back.get(back.size() - 1) <= 1, back.toString());
    }

    /**
     * Audio alone, 1 s of silence then 1 s of a tone: played backwards from 1.9 s, the sink
     * receives the tone first and then the silence, about 1.9 s in all. WAV cannot play
     * backwards: the parser ends the stream at once, with no error.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "back.flac|flacenc|true",
        "back.mp3|lamemp3enc target=bitrate cbr=true bitrate=128|true",
        "back-vorbis.ogg|vorbisenc ! oggmux|true",
        "back.wav||false"})
    void negativeRatePlaysAudioBackwards(String name, String encoder, boolean backwards) throws Exception {
        Path wav = TestClips.make(dir, "silence-tone.wav", "audiotestsrc", "num-buffers=43", "samplesperbuffer=1025",
                "wave=silence", "!", "audio/x-raw,rate=44100,channels=1", "!", "c.", "audiotestsrc", "num-buffers=43",
                "samplesperbuffer=1025", "freq=440", "volume=0.5", "!", "audio/x-raw,rate=44100,channels=1", "!", "c.",
                "concat", "name=c", "!", "audioconvert", "!", "audio/x-raw,format=S16LE,rate=44100,channels=1", "!",
                "wavenc");
        Path clip = wav;
        if (encoder != null) {
            List<String> p = new ArrayList<>(List.of("filesrc", "location=" + wav, "!", "wavparse", "!",
                    "audioconvert", "!"));
            p.addAll(List.of(encoder.split(" ")));
            clip = TestClips.make(dir, name, p.toArray(new String[0]));
        }
        Path media = clip;
        AudioRecorder sink = new AudioRecorder();
        EventLog log = EventLog.withControls();
        int[] from = new int[1];
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setAudioSink(sink);
                player.open(media);
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
                player.seek(1900 * MS, true);
                assertTrue(log.await("seekDone", WAIT), log.toString());
                Thread.sleep(200); // what the preroll offered
                from[0] = sink.offeredStream().length;
                player.setRate(-1.0);
                player.start();
                assertTrue(log.awaitCondition(l -> l.stream().anyMatch(e -> e.name.equals("endOfStream")
                        || e.name.equals("error")), WAIT), log.toString());
            }
        });
        assertEquals(0, log.count("error"), log + "\n" + out);
        AudioRecorder.Open open = sink.opens().get(0);
        byte[] stream = sink.offeredStream();
        // 100 ms windows of what arrived after the rate change: T for the tone, . for silence.
        int window = open.rate * open.bytesPerFrame / 10;
        StringBuilder profile = new StringBuilder();
        for (int i = from[0]; i + window <= stream.length; i += window) {
            profile.append(loudestTop16(stream, i, i + window, open) > 1000 ? 'T' : '.');
        }
        System.out.println(name + " at rate -1 from 1.9 s, 100 ms windows: " + profile);
        String p = profile.toString();
        if (backwards) {
            assertTrue(p.length() >= 17 && p.length() <= 21, "received " + p.length() + " windows: " + p);
            assertTrue(p.matches("T{8,11}\\.{7,11}"), "tone then silence expected: " + p);
        } else {
            assertTrue(p.length() <= 3, "received " + p.length() + " windows: " + p);
            assertEquals(1, log.count("endOfStream"), log.toString());
        }
    }

    /** The largest top 16 bits of any little-endian sample in the bytes {@code [from, to)}. */
    static int loudestTop16(byte[] stream, int from, int to, AudioRecorder.Open open) {
        int sampleBytes = open.bytesPerFrame / open.channels;
        int loudest = 0;
        for (int i = from; i + sampleBytes <= to; i += sampleBytes) {
            int top = (short) ((stream[i + sampleBytes - 2] & 0xff) | (stream[i + sampleBytes - 1] << 8));
            loudest = Math.max(loudest, Math.abs(top));
        }
        return loudest;
    }

    static void assertIncreasing(List<Integer> order) {
        assertFalse(order.isEmpty());
        for (int i = 1; i < order.size(); i++) {
            assertTrue(order.get(i) >= order.get(i - 1), "frames out of order: " + order);
        }
    }

    static short[] monoSamples(byte[] stream, AudioRecorder.Open open) {
        assertEquals(2, open.bytesPerFrame, open.toString());
        assertFalse(open.bigEndian, open.toString());
        short[] s = new short[stream.length / 2];
        for (int i = 0; i < s.length; i++) {
            s[i] = (short) ((stream[2 * i] & 0xff) | (stream[2 * i + 1] << 8));
        }
        return s;
    }

    static int firstLoud(short[] s) {
        for (int i = 0; i < s.length; i++) {
            if (Math.abs(s[i]) > 1000) {
                return i;
            }
        }
        return 0;
    }

    static int lastLoud(short[] s) {
        for (int i = s.length - 1; i >= 0; i--) {
            if (Math.abs(s[i]) > 1000) {
                return i;
            }
        }
        return 0;
    }

    static int risingCrossings(short[] s, int from, int to) {
        int n = 0;
        for (int i = from + 1; i <= to; i++) {
            if (s[i - 1] < 0 && s[i] >= 0) {
                n++;
            }
        }
        return n;
    }
}
