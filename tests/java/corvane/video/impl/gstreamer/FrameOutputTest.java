package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.FrameHooks;
import corvane.video.impl.gstreamer.testing.FrameRecorder;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.MediaHooks;
import corvane.video.impl.gstreamer.testing.TestClips;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferByte;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Function;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Frames of real clips played through playbin into Java arrays. */
class FrameOutputTest {
    private static final Duration WAIT = Duration.ofSeconds(20);
    /* The two colours of the generated clips, as 0xRRGGBB. */
    private static final int ORANGE = 0xc86420;
    private static final int GREEN = 0x20c864;

    /** Plays {@code clip} to its end into {@code frames}; returns the event log. */
    private static EventLog playToEnd(String clip, FrameListener frames, Function<VideoFormat, byte[]> arrays,
                                      GstMediaDecodingPlayer[] keep) throws Exception {
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            if (keep != null) {
                keep[0] = player;
            }
            player.addListener(log);
            player.useFrameOutput(frames, arrays);
            player.open(Media.uri(clip));
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            if (keep != null) {
                checkImage(player, frames);
            }
        }
        return log;
    }

    /* While the player is still open: its image view shares the last frame's array. */
    private static void checkImage(GstMediaDecodingPlayer player, FrameListener frames) {
        if (!(frames instanceof FrameRecorder) || ((FrameRecorder) frames).lastArray() == null) {
            return;
        }
        FrameRecorder recorder = (FrameRecorder) frames;
        BufferedImage image = player.getFrameImage();
        assertNotNull(image);
        assertEquals(BufferedImage.TYPE_4BYTE_ABGR, image.getType());
        assertSame(recorder.lastArray(), ((DataBufferByte) image.getRaster().getDataBuffer()).getData(),
                "the image does not share the frame array");
        assertSame(image, player.getFrameImage(), "a new image for the same array");
        assertEquals(recorder.lastFormat(), player.getVideoFormat());
    }

    private static void assertColour(int expectedRgb, int argb, int tolerance, String where) {
        assertEquals(0xff, argb >>> 24, "alpha at " + where);
        for (int shift = 0; shift <= 16; shift += 8) {
            int e = expectedRgb >> shift & 0xff;
            int a = argb >> shift & 0xff;
            assertTrue(Math.abs(e - a) <= tolerance,
                    String.format("at %s: expected ~%06x, got %08x", where, expectedRgb, argb));
        }
    }

    @ParameterizedTest
    @CsvSource({
        "solid.ogg,     96,  72, 1, 1, 25",
        "quadrants.mkv, 96,  64, 1, 1, 10",
        "par43.ogg,     160, 120, 4, 3, 10",
        "short.mkv,     160, 120, 1, 1, 25",
    })
    void everyFrameArrivesInOneArrayOfTheClipsFormat(String clip, int width, int height, int parN, int parD,
                                                     int clipFrames) throws Exception {
        FrameRecorder frames = new FrameRecorder();
        GstMediaDecodingPlayer[] player = new GstMediaDecodingPlayer[1];
        EventLog log = playToEnd(clip, frames, null, player);
        assertEquals(List.of(new VideoFormat(width, height, parN, parD)), frames.formats());
        assertEquals(width * height * 4, frames.lastArray().length);
        assertEquals(1, frames.distinctArrays(), "a new array per frame");
        // Each frame once: the preroll frame is not delivered again when playing starts.
        assertEquals(clipFrames, frames.frames(), "frames of " + clipFrames);
        assertEquals(0, log.count("error"), log.toString());
        assertEquals(null, player[0].getVideoFormat(), "format kept after close");
    }

    @Test
    void solidColourArrivesAsThatColourInAbgrOrder() throws Exception {
        FrameRecorder frames = new FrameRecorder();
        playToEnd("solid.ogg", frames, null, null);
        byte[] pixels = frames.last();
        VideoFormat format = frames.lastFormat();
        // Byte order within a pixel: alpha, blue, green, red.
        assertEquals(255, pixels[0] & 0xff, "alpha byte");
        assertTrue(Math.abs((pixels[1] & 0xff) - 0x20) <= 6, "blue byte " + (pixels[1] & 0xff));
        assertTrue(Math.abs((pixels[2] & 0xff) - 0x64) <= 6, "green byte " + (pixels[2] & 0xff));
        assertTrue(Math.abs((pixels[3] & 0xff) - 0xc8) <= 6, "red byte " + (pixels[3] & 0xff));
        for (int y = 0; y < format.height(); y++) {
            for (int x = 0; x < format.width(); x++) {
                assertColour(ORANGE, format.argb(pixels, x, y), 6, x + "," + y);
            }
        }
        BufferedImage image = format.wrap(pixels);
        assertEquals(BufferedImage.TYPE_4BYTE_ABGR, image.getType());
        assertColour(ORANGE, image.getRGB(0, 0), 6, "image 0,0");
        assertColour(ORANGE, image.getRGB(95, 71), 6, "image 95,71");
        // The image is a view: a change to the array shows in it.
        int i = format.offset(10, 20);
        pixels[i + VideoFormat.RED] = 1;
        pixels[i + VideoFormat.GREEN] = 2;
        pixels[i + VideoFormat.BLUE] = 3;
        assertEquals(0xff010203, image.getRGB(10, 20));
    }

    @Test
    void rowsAndColumnsLandWhereTheyAre() throws Exception {
        FrameRecorder frames = new FrameRecorder();
        playToEnd("quadrants.mkv", frames, null, null);
        byte[] pixels = frames.last();
        VideoFormat format = frames.lastFormat();
        BufferedImage image = format.wrap(pixels);
        // Top left 48x32 green, the rest orange; look a pixel away from the borders, where
        // chroma subsampling blends the two.
        int[][] greenAt = {{0, 0}, {46, 0}, {0, 30}, {46, 30}, {20, 15}};
        int[][] orangeAt = {{49, 0}, {95, 0}, {0, 33}, {95, 63}, {0, 63}, {49, 30}, {46, 33}, {70, 50}};
        for (int[] p : greenAt) {
            assertColour(GREEN, format.argb(pixels, p[0], p[1]), 4, p[0] + "," + p[1]);
            assertColour(GREEN, image.getRGB(p[0], p[1]), 4, "image " + p[0] + "," + p[1]);
        }
        for (int[] p : orangeAt) {
            assertColour(ORANGE, format.argb(pixels, p[0], p[1]), 4, p[0] + "," + p[1]);
            assertColour(ORANGE, image.getRGB(p[0], p[1]), 4, "image " + p[0] + "," + p[1]);
        }
        // Packed rows: pixel (x, y) starts at y * 4 * width + 4 * x.
        assertEquals(63 * 96 * 4 + 95 * 4, format.offset(95, 63));
        assertEquals(pixels.length - 4, format.offset(95, 63));
    }

    @ParameterizedTest
    @ValueSource(strings = {"one byte short", "one byte long", "no array", "empty array"})
    void framesThatDoNotFitTheArrayAreDropped(String kind) throws Exception {
        List<VideoFormat> asked = new CopyOnWriteArrayList<>();
        Function<VideoFormat, byte[]> arrays = format -> {
            asked.add(format);
            switch (kind) {
            case "one byte short":
                return new byte[format.frameSize() - 1];
            case "one byte long":
                return new byte[format.frameSize() + 1];
            case "empty array":
                return new byte[0];
            default:
                return null;
            }
        };
        FrameRecorder frames = new FrameRecorder();
        FdCapture.Output out = FdCapture.capture(() -> {
            EventLog log = playToEnd("short.ogg", frames, arrays, null);
            assertEquals(0, log.count("error"), "caps must still be accepted: " + log);
        });
        assertEquals(0, frames.frames(), "frames rendered into a " + kind);
        assertEquals(List.of(new VideoFormat(160, 120, 1, 1)), asked);
        assertFalse(out.out.contains("Could not"), out.toString());
    }

    @Test
    void framesStopAfterClear() throws Exception {
        FrameRecorder frames = new FrameRecorder();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            player.open(Media.uri("ball.ogg"));
            player.start();
            assertTrue(frames.await(5, WAIT));
            GstMediaDecodingPlayer.clear(FrameHooks.handle(player));
            int atClear = frames.frames();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            // A frame already past the array lookup when clear ran may still arrive.
            assertTrue(frames.frames() <= atClear + 1, (frames.frames() - atClear) + " frames after clear");
            assertTrue(atClear < 45, "clear came too late to show anything: " + atClear);
            assertEquals(0, log.count("error"), log.toString());
        }
    }

    @Test
    void aThrowingListenerDoesNotStopPlayback() throws Exception {
        AtomicInteger reported = new AtomicInteger();
        Thread.UncaughtExceptionHandler previous = Thread.getDefaultUncaughtExceptionHandler();
        Thread.setDefaultUncaughtExceptionHandler((t, e) -> {
            if ("listener failure".equals(e.getMessage())) {
                reported.incrementAndGet();
            }
        });
        AtomicInteger calls = new AtomicInteger();
        try {
            FdCapture.capture(() -> {
                EventLog log = playToEnd("short.mkv", (pixels, format) -> {
                    calls.incrementAndGet();
                    throw new IllegalStateException("listener failure");
                }, null, null);
                assertEquals(0, log.count("error"), log.toString());
            });
        } finally {
            Thread.setDefaultUncaughtExceptionHandler(previous);
        }
        assertTrue(calls.get() >= 25, calls + " frames");
        assertEquals(calls.get(), reported.get(), "every failure reported");
    }

    /* CPU ticks (user + system) of each thread of this process whose name starts with "pool":
     * GLib's worker threads, which GStreamer's streaming threads rename after their pads. */
    private static Map<String, Long> poolThreadTicks() throws Exception {
        Map<String, Long> ticks = new java.util.HashMap<>();
        try (var tasks = java.nio.file.Files.list(java.nio.file.Paths.get("/proc/self/task"))) {
            for (java.nio.file.Path task : (Iterable<java.nio.file.Path>) tasks::iterator) {
                try {
                    String stat = java.nio.file.Files.readString(task.resolve("stat"));
                    // "tid (comm) state ...": the name may hold spaces, the fields after it not.
                    String name = stat.substring(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
                    String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
                    if (name.startsWith("pool")) {
                        ticks.put(task.getFileName().toString(), Long.parseLong(f[11]) + Long.parseLong(f[12]));
                    }
                } catch (java.nio.file.NoSuchFileException ended) {
                    // the thread ended meanwhile
                }
            }
        }
        return ticks;
    }

    /*
     * The byte[] sink converts a non-ABGR stream itself, with a worker thread of the converter
     * sharing each frame with the streaming thread; the direct output in the decoder's format converts nothing. Counted
     * from the kernel's CPU time of the worker threads while a 1080p clip plays, so that the
     * count does not depend on how loaded the machine is.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"bytes, 1", "native, 0"})
    void theByteArrayConversionRunsOnSeveralThreads(String output, int busyWorkersAtLeast,
                                                     @org.junit.jupiter.api.io.TempDir java.nio.file.Path dir)
            throws Exception {
        String uri = TestClips.make(dir, "orange-1080.webm", "videotestsrc", "num-buffers=150", "pattern=solid-color",
                "foreground-color=0xffc86420", "!",
                "video/x-raw,format=I420,width=1920,height=1080,framerate=25/1", "!", "vp8enc", "deadline=1",
                "cpu-used=16", "threads=4", "!", "webmmux").toUri().toString();
        Map<String, Long> before = poolThreadTicks();
        Map<String, Long> after;
        FrameRecorder frames = new FrameRecorder();
        AtomicInteger direct = new AtomicInteger();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            if (output.equals("bytes")) {
                player.useFrameOutput(frames);
            } else {
                player.useDirectFrameOutput(f -> direct.incrementAndGet(), DirectFrameFormat.NATIVE);
            }
            // Every frame counted below: a loaded machine decodes 1080p late, and late frames are
            // not to be dropped here.
            MediaHooks.tuneVideoSink(player, true, false);
            player.open(uri);
            player.start();
            assertTrue(log.await("endOfStream", Duration.ofSeconds(60)), log.toString());
            assertEquals(0, log.count("error"), log.toString());
            // Before close: the converter and its workers go with the sink.
            after = poolThreadTicks();
        }
        assertEquals(150, frames.frames() + direct.get(), "frames");
        if (output.equals("bytes")) {
            VideoFormat f = frames.lastFormat();
            assertEquals(new VideoFormat(1920, 1080, 1, 1), f);
            for (int[] p : new int[][] {{0, 0}, {1919, 0}, {960, 540}, {0, 1079}, {1919, 1079}}) {
                assertColour(ORANGE, f.argb(frames.last(), p[0], p[1]), 6, p[0] + "," + p[1]);
            }
        }
        int busy = 0;
        StringBuilder seen = new StringBuilder();
        for (Map.Entry<String, Long> e : after.entrySet()) {
            long gained = e.getValue() - before.getOrDefault(e.getKey(), 0L);
            seen.append(e.getKey()).append(':').append(gained).append(' ');
            // 150 frames of about 2 ms of conversion each, half of each on a worker: several
            // ticks for it; another pool thread waking now and then gains about none.
            if (gained >= 3) {
                busy++;
            }
        }
        System.out.println(output + ": CPU ticks gained by pool threads: " + seen);
        if (busyWorkersAtLeast == 0) {
            assertEquals(0, busy, "pool threads' ticks: " + seen);
        } else {
            assertTrue(busy >= busyWorkersAtLeast, "pool threads' ticks: " + seen);
        }
    }

    /**
     * Plays a clip into frames and returns from main without exiting. Runs in a child JVM
     * without JUnit on its class path.
     */
    public static final class PlayAndReturn {
        public static void main(String[] args) throws Exception {
            FrameRecorder frames = new FrameRecorder();
            EventLog log = new EventLog();
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.addListener(log);
            player.useFrameOutput(frames);
            player.open(java.nio.file.Paths.get(System.getProperty("jnm.media.dir"), args[0]).toUri().toString());
            player.start();
            boolean ended = log.await("endOfStream", WAIT);
            player.close();
            System.out.println("ended " + ended + " frames " + frames.frames() + " errors " + log.count("error"));
        }
    }

    @Test
    void programEndsWhenMainReturns() throws Exception {
        ChildJvm.Result r = ChildJvm.run(PlayAndReturn.class, Map.of(), Duration.ofSeconds(60), "short.ogg");
        assertFalse(r.timedOut, r.toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("ended true frames (\\d+) errors 0").matcher(r.out);
        assertTrue(m.find(), r.toString());
        assertTrue(Integer.parseInt(m.group(1)) >= 25, r.toString());
    }
}
