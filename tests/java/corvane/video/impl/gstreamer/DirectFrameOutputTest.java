package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.FrameHooks;
import corvane.video.impl.gstreamer.testing.FrameRecorder;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.MediaHooks;
import corvane.video.impl.gstreamer.testing.TestClips;
import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Frames of real clips through the direct (zero-copy) output: planes, strides, pixels, lifetime. */
class DirectFrameOutputTest {
    private static final Duration WAIT = Duration.ofSeconds(20);
    /* An odd width, so that every plane's rows need padding to their stride. */
    private static final int W = 321;
    private static final int H = 241;
    /* The solid colour (red 200, green 100, blue 32) and its BT.601 limited-range YUV. */
    private static final int R = 200, G = 100, B = 32;
    private static final int Y = 121, U = 83, V = 177;

    @TempDir
    static Path dir;
    static String rawUri;
    static String theoraUri;

    @BeforeAll
    static void clips() throws Exception {
        String colour = "foreground-color=0xffc86420";
        rawUri = TestClips.make(dir, "solid-i420-321.mkv", "videotestsrc", "num-buffers=5", "pattern=solid-color",
                colour, "!", "video/x-raw,format=I420,width=" + W + ",height=" + H + ",framerate=25/1", "!",
                "matroskamux").toUri().toString();
        theoraUri = TestClips.make(dir, "solid-theora-321.ogg", "videotestsrc", "num-buffers=5",
                "pattern=solid-color", colour, "!", "video/x-raw,format=I420,width=" + W + ",height=" + H + ",framerate=25/1",
                "!", "theoraenc", "!", "oggmux").toUri().toString();
    }

    /** What a listener saw of one frame, taken during its call. */
    static final class Seen {
        String formatName;
        DirectFrameFormat format;
        int width, height, planes;
        int[] strides = new int[4], offsets = new int[4], limits = new int[4];
        byte[][] bytes = new byte[4][];
        long pts;
        boolean readOnly = true, direct = true, asDocumented = true;
        Thread thread;

        static Seen of(DirectFrame f) {
            Seen s = new Seen();
            s.formatName = f.formatName();
            s.format = f.format();
            s.width = f.width();
            s.height = f.height();
            s.planes = f.planeCount();
            s.pts = f.presentationNanos();
            s.thread = Thread.currentThread();
            for (int p = 0; p < s.planes; p++) {
                ByteBuffer b = f.plane(p);
                s.strides[p] = f.stride(p);
                s.offsets[p] = f.offset(p);
                s.limits[p] = b.limit();
                s.readOnly &= b.isReadOnly();
                s.direct &= b.isDirect();
                // As the class documents: one buffer per plane and frame, at 0, in native order.
                s.asDocumented &= f.plane(p) == b && b.position() == 0
                        && b.order() == java.nio.ByteOrder.nativeOrder();
                s.bytes[p] = new byte[b.remaining()];
                b.duplicate().get(s.bytes[p]);
            }
            return s;
        }
    }

    /** Plays {@code uri} to the end into direct output in {@code format}; every frame as seen. */
    private static List<Seen> play(String uri, DirectFrameFormat format) throws Exception {
        List<Seen> seen = new CopyOnWriteArrayList<>();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useDirectFrameOutput(f -> seen.add(Seen.of(f)), format);
            player.open(uri);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(0, log.count("error"), log.toString());
        }
        return seen;
    }

    private static int round4(int n) {
        return (n + 3) & ~3;
    }

    private static void near(int expected, int actual, int tolerance, String what) {
        assertTrue(Math.abs(expected - actual) <= tolerance, what + ": expected ~" + expected + ", got " + actual);
    }

    /** Every byte at {@code offset} of each pixel step in every visible row of a plane. */
    private static void planeHolds(Seen s, int plane, int columns, int rows, int pixelBytes, int offset, int value,
                                   int tolerance, String what) {
        byte[] b = s.bytes[plane];
        assertTrue(b.length >= (rows - 1) * s.strides[plane] + columns * pixelBytes,
                what + ": plane of " + b.length + " bytes for " + rows + " rows of stride " + s.strides[plane]);
        for (int y = 0; y < rows; y++) {
            for (int x = 0; x < columns; x++) {
                int v = b[y * s.strides[plane] + x * pixelBytes + offset] & 0xff;
                if (Math.abs(v - value) > tolerance) {
                    throw new AssertionError(what + " at " + x + "," + y + ": " + v + ", expected ~" + value);
                }
            }
        }
    }

    /*
     * Packed formats: bytes per pixel and the offsets of red, green, blue and alpha (-1: none)
     * in a pixel. Planar ones are checked per plane below.
     */
    @ParameterizedTest(name = "{0} from {1}")
    @CsvSource({
        "BGRx,  raw,    4, 2, 1, 0, -1",
        "RGBx,  raw,    4, 0, 1, 2, -1",
        "RGBA,  raw,    4, 0, 1, 2, 3",
        "ABGR,  raw,    4, 3, 2, 1, 0",
        "ARGB,  theora, 4, 1, 2, 3, 0",
        "RGB,   raw,    3, 0, 1, 2, -1",
        "BGR,   theora, 3, 2, 1, 0, -1",
    })
    void packedRgbFramesHoldTheColourInEveryPaddedRow(DirectFrameFormat format, String clip, int bpp, int r, int g,
                                                      int b, int a) throws Exception {
        List<Seen> frames = play(clip.equals("raw") ? rawUri : theoraUri, format);
        assertEquals(5, frames.size(), "frames");
        int tolerance = clip.equals("raw") ? 3 : 8;
        for (Seen s : frames) {
            assertEquals(format.gstName(), s.formatName);
            assertEquals(format, s.format);
            assertEquals(W, s.width);
            assertEquals(H, s.height);
            assertEquals(1, s.planes);
            assertTrue(s.readOnly && s.direct, "plane buffers must be direct and read-only");
            assertTrue(s.asDocumented, "plane buffers: the same object per frame, at 0, in native order");
            assertEquals(round4(W * bpp), s.strides[0], "stride");
            assertEquals(0, s.offsets[0]);
            planeHolds(s, 0, W, H, bpp, r, R, tolerance, "red");
            planeHolds(s, 0, W, H, bpp, g, G, tolerance, "green");
            planeHolds(s, 0, W, H, bpp, b, B, tolerance, "blue");
            if (a >= 0) {
                planeHolds(s, 0, W, H, bpp, a, 255, 0, "alpha");
            }
        }
    }

    /*
     * Planar YUV: I420 with its three planes (U before V), NV12 with interleaved U and V, both
     * converted and as the decoder's own format. Strides, offsets and chroma rows as
     * GStreamer lays the formats out: rows padded to 4 bytes, planes after even-height ones.
     */
    @ParameterizedTest(name = "{0} from {1}")
    @CsvSource({
        "I420,   raw,    I420",
        "NATIVE, raw,    I420",
        "NATIVE, theora, I420",
        "NV12,   raw,    NV12",
        "NV12,   theora, NV12",
    })
    void yuvFramesHaveTheirPlanesStridesAndOffsets(DirectFrameFormat asked, String clip, DirectFrameFormat expected)
            throws Exception {
        List<Seen> frames = play(clip.equals("raw") ? rawUri : theoraUri, asked);
        assertEquals(5, frames.size(), "frames");
        int tolerance = clip.equals("raw") ? 2 : 6;
        int chromaW = (W + 1) / 2;
        int chromaH = (H + 1) / 2;
        for (Seen s : frames) {
            assertEquals(expected, s.format, s.formatName);
            assertEquals(W, s.width);
            assertEquals(H, s.height);
            assertTrue(s.readOnly && s.direct, "plane buffers must be direct and read-only");
            assertTrue(s.asDocumented, "plane buffers: the same object per frame, at 0, in native order");
            assertTrue(s.strides[0] >= W, "luma stride " + s.strides[0]);
            planeHolds(s, 0, W, H, 1, 0, Y, tolerance, "Y");
            if (expected == DirectFrameFormat.I420) {
                assertEquals(3, s.planes);
                assertTrue(s.strides[1] >= chromaW && s.strides[2] >= chromaW, Arrays.toString(s.strides));
                planeHolds(s, 1, chromaW, chromaH, 1, 0, U, tolerance, "U");
                planeHolds(s, 2, chromaW, chromaH, 1, 0, V, tolerance, "V");
            } else {
                assertEquals(2, s.planes);
                assertTrue(s.strides[1] >= 2 * chromaW, Arrays.toString(s.strides));
                planeHolds(s, 1, chromaW, chromaH, 2, 0, U, tolerance, "U");
                planeHolds(s, 1, chromaW, chromaH, 2, 1, V, tolerance, "V");
            }
            if (clip.equals("raw") || asked != DirectFrameFormat.NATIVE) {
                // GStreamer's own layout of the format (the decoder may pad differently).
                assertEquals(round4(W), s.strides[0]);
                int chromaStride = expected == DirectFrameFormat.I420 ? round4(chromaW) : round4(2 * chromaW);
                assertEquals(chromaStride, s.strides[1]);
                assertEquals(0, s.offsets[0]);
                assertEquals(round4(W) * (H + 1), s.offsets[1], "the Y plane is laid out at even height");
                if (expected == DirectFrameFormat.I420) {
                    assertEquals(chromaStride, s.strides[2]);
                    assertEquals(s.offsets[1] + chromaStride * chromaH, s.offsets[2]);
                }
            }
            for (int p = 0; p < s.planes; p++) {
                int rows = p == 0 ? H : chromaH;
                assertEquals(s.strides[p] * rows, s.limits[p], "size of plane " + p);
            }
        }
    }

    /*
     * Decoders ask the sink before they allocate: the direct sink says it reads strides and
     * offsets from a video meta, so a decoder's own padded frames can reach Java as they
     * are; the byte[] sink, which needs packed frames, does not say so.
     */
    @Test
    void theDirectSinkTellsDecodersItTakesPaddedFrames() throws Exception {
        String caps = "video/x-raw,format=I420,width=" + W + ",height=" + H + ",framerate=25/1";
        for (DirectFrameFormat format : new DirectFrameFormat[] {DirectFrameFormat.NATIVE, DirectFrameFormat.I420}) {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.useDirectFrameOutput(f -> { }, format);
                assertEquals(1, FrameHooks.offersVideoMeta(FrameHooks.handle(player), caps), format.name());
            }
        }
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.useFrameOutput((pixels, format) -> { });
            assertEquals(0, FrameHooks.offersVideoMeta(FrameHooks.handle(player), caps), "byte[] sink");
        }
    }

    /*
     * The direct sink offers decoders a pool that hands back the buffer returned last, so a
     * decoder writes into memory still in the cache however many frames are queued; a
     * decoder's limit holds, a wait at the limit ends with the next return or a flush, and
     * nothing outlives the pool. The byte[] sink offers none.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "NATIVE, pool=1 meta=1 last-first=1 at-limit=1 waits=1 flush-ends-wait=1 freed=0+3",
        "I420,   pool=1 meta=1 last-first=1 at-limit=1 waits=1 flush-ends-wait=1 freed=0+3",
        "byte[], pool=0"})
    void theDirectSinksPoolHandsBackTheLastReturnedBufferAndKeepsItsLimit(String output, String expected)
            throws Exception {
        String caps = "video/x-raw,format=I420,width=" + W + ",height=" + H + ",framerate=25/1";
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            if (output.equals("byte[]")) {
                player.useFrameOutput((pixels, format) -> { });
            } else {
                player.useDirectFrameOutput(f -> { }, DirectFrameFormat.valueOf(output));
            }
            assertEquals(expected, FrameHooks.poolReport(FrameHooks.handle(player), caps));
        }
    }

    @Test
    void aCopyKeepsItsFrameThroughTheNextOnesAndAfterTheCall() throws Exception {
        AtomicReference<DirectFrame> copy = new AtomicReference<>();
        AtomicReference<byte[]> atCopy = new AtomicReference<>();
        AtomicReference<byte[]> next = new AtomicReference<>();
        AtomicReference<byte[]> copyAtNext = new AtomicReference<>();
        AtomicInteger count = new AtomicInteger();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useDirectFrameOutput(f -> {
                int n = count.incrementAndGet();
                if (n == 5) {
                    copy.set(f.copy());
                    atCopy.set(bytes(f.plane(0)));
                } else if (n == 6) {
                    next.set(bytes(f.plane(0)));
                    copyAtNext.set(bytes(copy.get().plane(0)));
                }
            });
            player.open(Media.uri("ball.mkv"));
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        }
        DirectFrame c = copy.get();
        assertNotNull(c);
        assertTrue(c.isValid());
        assertFalse(Arrays.equals(atCopy.get(), next.get()), "the clip's frames 5 and 6 should differ");
        assertArrayEquals(atCopy.get(), copyAtNext.get(), "the copy changed with the next frame");
        assertArrayEquals(atCopy.get(), bytes(c.plane(0)), "the copy changed after playback");
        assertEquals(DirectFrameFormat.BGRx, c.format());
        assertEquals(160, c.width());
        assertEquals(120, c.height());
        assertEquals(640, c.stride(0));
        assertEquals(4 * 40_000_000L, c.presentationNanos());
        assertTrue(c.plane(0).isDirect());
    }

    @Test
    void aFrameKeptPastItsCallCannotBeRead() throws Exception {
        List<DirectFrame> kept = new ArrayList<>();
        play2(kept);
        assertFalse(kept.isEmpty());
        DirectFrame f = kept.get(0);
        assertFalse(f.isValid());
        assertThrows(IllegalStateException.class, () -> f.plane(0));
        assertThrows(IllegalStateException.class, f::width);
        assertThrows(IllegalStateException.class, f::copy);
        assertThrows(IllegalStateException.class, f::presentationNanos);
    }

    private static void play2(List<DirectFrame> kept) throws Exception {
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useDirectFrameOutput(f -> {
                synchronized (kept) {
                    kept.add(f);
                }
                assertThrows(IndexOutOfBoundsException.class, () -> f.plane(1));
            });
            player.open(Media.uri("short.mkv"));
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        }
    }

    @Test
    void theOutputChosenLastGetsTheFrames() throws Exception {
        for (boolean directLast : new boolean[] {true, false}) {
            FrameRecorder bytes = new FrameRecorder();
            AtomicInteger direct = new AtomicInteger();
            EventLog log = new EventLog();
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                if (directLast) {
                    player.useFrameOutput(bytes);
                    player.useDirectFrameOutput(f -> direct.incrementAndGet());
                } else {
                    player.useDirectFrameOutput(f -> direct.incrementAndGet());
                    player.useFrameOutput(bytes);
                }
                MediaHooks.tuneVideoSink(player, true, false); // every frame counts, late or not
                player.open(Media.uri("short.mkv"));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                assertEquals(directLast ? 0 : 25, bytes.frames(), "byte[] frames, direct last: " + directLast);
                assertEquals(directLast ? 25 : 0, direct.get(), "direct frames, direct last: " + directLast);
                assertEquals(directLast ? null : new VideoFormat(160, 120, 1, 1), player.getVideoFormat());
            }
        }
    }

    @Test
    void aThrowingListenerIsReportedAndPlaybackGoesOn() throws Exception {
        List<Throwable> reported = new CopyOnWriteArrayList<>();
        Thread.UncaughtExceptionHandler previous = Thread.getDefaultUncaughtExceptionHandler();
        Thread.setDefaultUncaughtExceptionHandler((t, e) -> reported.add(e));
        AtomicInteger calls = new AtomicInteger();
        try {
            FdCapture.capture(() -> {
                EventLog log = new EventLog();
                try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                    player.addListener(log);
                    player.useDirectFrameOutput(f -> {
                        calls.incrementAndGet();
                        throw new IllegalStateException("listener failure");
                    }, DirectFrameFormat.NATIVE);
                    MediaHooks.tuneVideoSink(player, true, false); // every frame counts, late or not
                    player.open(Media.uri("short.ogg"));
                    player.start();
                    assertTrue(log.await("endOfStream", WAIT), log.toString());
                    assertEquals(0, log.count("error"), log.toString());
                }
            });
        } finally {
            Thread.setDefaultUncaughtExceptionHandler(previous);
        }
        assertEquals(25, calls.get());
        assertEquals(25, reported.size(), reported.toString());
    }

    @Test
    void controlsFromInsideTheListenerReturnAtOnce() throws Exception {
        AtomicInteger count = new AtomicInteger();
        AtomicReference<Thread> streaming = new AtomicReference<>();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useDirectFrameOutput(f -> {
                streaming.set(Thread.currentThread());
                if (count.incrementAndGet() == 3) {
                    player.pause();
                    player.seek(0); // a flushing seek from the streaming thread would deadlock
                }
            });
            player.open(Media.uri("ball.mkv"));
            player.start();
            assertTrue(log.await("started", WAIT), log.toString());
            long deadline = System.nanoTime() + WAIT.toNanos();
            int seen = -1;
            while (System.nanoTime() < deadline) {
                Thread.sleep(300);
                int now = count.get();
                if (now == seen && now >= 3) {
                    break;
                }
                seen = now;
            }
            // Paused after frame 3; the seek shows the first frame once more.
            assertTrue(count.get() >= 3 && count.get() <= 6, count.get() + " frames");
            assertFalse(log.toString().contains("endOfStream"), log.toString());
            assertNotEquals("gst-main-loop", streaming.get().getName(), "frames arrive on the streaming thread");
        }
    }

    /*
     * The next media (setNext) brings another size and format: both outputs follow it, the
     * byte[] output with a new array and the direct output with the new planes.
     */
    @ParameterizedTest
    @CsvSource({"bytes", "direct", "native"})
    void bothOutputsFollowTheFormatOfTheNextMedia(String output) throws Exception {
        List<String> formats = new CopyOnWriteArrayList<>();
        List<Seen> direct = new CopyOnWriteArrayList<>();
        FrameRecorder bytes = new FrameRecorder();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            if (output.equals("bytes")) {
                player.useFrameOutput(bytes);
            } else {
                player.useDirectFrameOutput(f -> {
                    Seen seen = Seen.of(f);
                    direct.add(seen);
                    String name = seen.width + "x" + seen.height + " " + seen.formatName;
                    if (formats.isEmpty() || !formats.get(formats.size() - 1).equals(name)) {
                        formats.add(name);
                    }
                }, output.equals("direct") ? DirectFrameFormat.BGRx : DirectFrameFormat.NATIVE);
            }
            player.open(Media.uri("short.mkv"));
            player.setNext(rawUri);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(0, log.count("error"), log.toString());
        }
        if (output.equals("bytes")) {
            assertEquals(List.of(new VideoFormat(160, 120, 1, 1), new VideoFormat(W, H, 1, 1)), bytes.formats());
            assertEquals(30, bytes.frames());
            VideoFormat f = bytes.lastFormat();
            for (int[] p : new int[][] {{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {160, 120}}) {
                int argb = f.argb(bytes.last(), p[0], p[1]);
                near(R, argb >> 16 & 0xff, 3, "red at " + p[0] + "," + p[1]);
                near(G, argb >> 8 & 0xff, 3, "green at " + p[0] + "," + p[1]);
                near(B, argb & 0xff, 3, "blue at " + p[0] + "," + p[1]);
            }
            return;
        }
        // Natively, each media's own format: short.mkv is Theora 4:4:4, the next raw I420.
        List<String> expected = output.equals("direct") ? List.of("160x120 BGRx", W + "x" + H + " BGRx")
                : List.of("160x120 Y444", W + "x" + H + " I420");
        assertEquals(expected, formats);
        assertEquals(30, direct.size());
        Seen last = direct.get(direct.size() - 1);
        if (output.equals("direct")) {
            planeHolds(last, 0, W, H, 4, 2, R, 3, "red");
            planeHolds(last, 0, W, H, 4, 0, B, 3, "blue");
        } else {
            planeHolds(last, 0, W, H, 1, 0, Y, 2, "Y");
            planeHolds(last, 2, (W + 1) / 2, (H + 1) / 2, 1, 0, V, 2, "V");
        }
    }

    /*
     * Every frame of the media that follows without a gap, decoded (Theora) and played in
     * real time with the sinks as they are: the next media after setNext, and the same media
     * again when looping. Times in milliseconds, as each frame's own presentation time.
     */
    @ParameterizedTest(name = "{0}, {1}")
    @CsvSource({"bytes, next", "direct, next", "native, next", "bytes, loop", "native, loop"})
    void everyFrameOfTheFollowingMediaArrives(String output, String following) throws Exception {
        List<Long> times = new CopyOnWriteArrayList<>();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            if (output.equals("bytes")) {
                player.useFrameOutput(new FrameListener() {
                    @Override
                    public void frame(byte[] pixels, VideoFormat format) {
                    }

                    @Override
                    public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
                        times.add(presentationNanos / 1_000_000);
                    }
                });
            } else {
                player.useDirectFrameOutput(f -> times.add(f.presentationNanos() / 1_000_000),
                        output.equals("direct") ? DirectFrameFormat.BGRx : DirectFrameFormat.NATIVE);
            }
            player.open(Media.uri("short.mkv"));
            if (following.equals("next")) {
                player.setNext(Media.uri("ball.ogg"));
            } else {
                player.setLooping(true);
            }
            player.start();
            if (following.equals("loop")) {
                long deadline = System.nanoTime() + WAIT.toNanos();
                while (times.size() < 60 && System.nanoTime() < deadline) {
                    Thread.sleep(20);
                }
                player.setLooping(false);
            }
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(0, log.count("error"), log.toString());
        }
        List<Long> expected = new ArrayList<>();
        int passes = following.equals("next") ? 1 : times.size() / 25;
        for (int p = 0; p < passes; p++) {
            for (long t = 0; t <= 960; t += 40) {
                expected.add(t);
            }
        }
        if (following.equals("next")) {
            for (long t = 0; t <= 1960; t += 40) {
                expected.add(t);
            }
        } else {
            assertTrue(passes >= 3, passes + " passes: " + times);
        }
        assertEquals(expected, times);
    }

    private static byte[] bytes(ByteBuffer b) {
        byte[] out = new byte[b.remaining()];
        b.duplicate().get(out);
        return out;
    }
}
