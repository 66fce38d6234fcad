package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.TestClips;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** DirectFrame.copyToRgb on real clips: the colours, the layout, scaling, and where it may be called. */
class DirectFrameRgbTest {
    private static final Duration WAIT = Duration.ofSeconds(20);
    /* An odd width: the source rows are padded, the picture's are not. */
    private static final int W = 321;
    private static final int H = 241;
    private static final int SOLID = 0xc86420;

    @TempDir
    static Path dir;
    static String rawUri;
    static String theoraUri;
    /* 320x240: red on the left half, blue on the right. */
    static String halvesUri;

    @BeforeAll
    static void clips() throws Exception {
        String colour = "foreground-color=0xff" + Integer.toHexString(SOLID);
        String caps = "video/x-raw,format=I420,width=" + W + ",height=" + H + ",framerate=25/1";
        rawUri = TestClips.make(dir, "solid-321.mkv", "videotestsrc", "num-buffers=5", "pattern=solid-color", colour,
                "!", caps, "!", "matroskamux").toUri().toString();
        theoraUri = TestClips.make(dir, "solid-321.ogg", "videotestsrc", "num-buffers=5", "pattern=solid-color",
                colour, "!", caps, "!", "theoraenc", "!", "oggmux").toUri().toString();
        String half = "video/x-raw,format=I420,width=160,height=240,framerate=25/1";
        halvesUri = TestClips.make(dir, "halves.mkv", "videotestsrc", "num-buffers=6", "pattern=solid-color",
                "foreground-color=0xffff0000", "!", half, "!", "c.sink_0", "videotestsrc", "num-buffers=6",
                "pattern=solid-color", "foreground-color=0xff0000ff", "!", half, "!", "c.sink_1", "compositor",
                "name=c", "sink_1::xpos=160", "!", "video/x-raw,format=I420,width=320,height=240", "!",
                "matroskamux").toUri().toString();
    }

    /** Plays {@code uri} to the end into direct output in {@code format}, handing each frame to {@code each}. */
    private static void play(String uri, DirectFrameFormat format, Consumer<DirectFrame> each) throws Exception {
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useDirectFrameOutput(each::accept, format);
            player.open(uri);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(0, log.count("error"), log.toString());
        }
    }

    /** The number of pixels of the {@code w} x {@code h} picture in {@code rgb} that are not near {@code colour}. */
    private static int off(int[] rgb, int x0, int y0, int x1, int y1, int w, int colour, int tolerance) {
        int bad = 0;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                int p = rgb[y * w + x];
                if ((p >>> 24) != 0xff || Math.abs((p >> 16 & 0xff) - (colour >> 16 & 0xff)) > tolerance
                        || Math.abs((p >> 8 & 0xff) - (colour >> 8 & 0xff)) > tolerance
                        || Math.abs((p & 0xff) - (colour & 0xff)) > tolerance) {
                    bad++;
                }
            }
        }
        return bad;
    }

    /*
     * Every source format the decoders and the converter give, at the frame's own size and
     * scaled down: every pixel of the picture holds the colour, opaque (0xff in the top
     * byte), and the ints past the picture are left alone.
     */
    @ParameterizedTest(name = "{0} from {1} to {2}x{3}")
    @CsvSource({
        "NATIVE, raw,    321, 241",
        "NATIVE, theora, 321, 241",
        "NATIVE, theora, 100, 75",
        "NV12,   raw,    161, 121",
        "BGRx,   raw,    321, 241",
        "RGB,    theora, 320, 240",
        "GRAY8,  raw,    50,  37",
    })
    void everyPixelOfThePictureHoldsTheFramesColour(DirectFrameFormat format, String clip, int w, int h)
            throws Exception {
        List<int[]> pictures = new CopyOnWriteArrayList<>();
        play(clip.equals("raw") ? rawUri : theoraUri, format, f -> {
            int[] rgb = new int[w * h + 7];
            java.util.Arrays.fill(rgb, -1);
            f.copyToRgb(rgb, w, h);
            pictures.add(rgb);
        });
        assertEquals(5, pictures.size(), "frames");
        // Grey has no colour: its expectation is the solid colour's luma.
        int expected = format == DirectFrameFormat.GRAY8 ? grey(SOLID) : SOLID;
        int tolerance = clip.equals("raw") ? 4 : 10;
        for (int[] rgb : pictures) {
            assertEquals(0, off(rgb, 0, 0, w, h, w, expected, tolerance),
                    "pixels off the colour; first " + Integer.toHexString(rgb[0]));
            for (int i = w * h; i < rgb.length; i++) {
                assertEquals(-1, rgb[i], "int " + i + " past the picture was written");
            }
        }
    }

    /* The luma of an RGB colour as GStreamer's converter takes it to grey and back. */
    private static int grey(int rgb) {
        int y = (int) Math.round(0.299 * (rgb >> 16 & 0xff) + 0.587 * (rgb >> 8 & 0xff) + 0.114 * (rgb & 0xff));
        return y << 16 | y << 8 | y;
    }

    /* Frames alternate between a small and the full size: each is the picture, scaled, not cut. */
    @Test
    void aScaledPictureIsTheWholeFrameAndTheSizeMayChangeEveryFrame() throws Exception {
        List<String> failures = new CopyOnWriteArrayList<>();
        int[] count = new int[1];
        play(halvesUri, DirectFrameFormat.NATIVE, f -> {
            boolean small = count[0]++ % 2 == 0;
            int w = small ? 80 : 320;
            int h = small ? 60 : 240;
            int[] rgb = new int[w * h];
            f.copyToRgb(rgb, w, h);
            // The columns next to the seam are a blend; the rest is one colour or the other.
            int seam = w / 16;
            int redOff = off(rgb, 0, 0, w / 2 - seam, h, w, 0xff0000, 12);
            int blueOff = off(rgb, w / 2 + seam, 0, w, h, w, 0x0000ff, 12);
            if (redOff != 0 || blueOff != 0) {
                failures.add(w + "x" + h + ": " + redOff + " left pixels not red, " + blueOff + " right not blue");
            }
        });
        assertEquals(6, count[0], "frames");
        assertTrue(failures.isEmpty(), failures.toString());
    }

    /* After the first frame of a format and size, a conversion allocates nothing on the Java heap. */
    @Test
    void copyToRgbAllocatesNothingAfterTheFirstFrame() throws Exception {
        com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) java.lang.management.ManagementFactory.getThreadMXBean();
        int[] rgb = new int[W * H];
        List<Long> allocated = new CopyOnWriteArrayList<>();
        play(rawUri, DirectFrameFormat.NATIVE, f -> {
            long before = threads.getCurrentThreadAllocatedBytes();
            f.copyToRgb(rgb, W, H);
            allocated.add(threads.getCurrentThreadAllocatedBytes() - before);
        });
        assertEquals(5, allocated.size(), "frames");
        assertEquals(List.of(0L, 0L, 0L, 0L), allocated.subList(1, 5), "bytes allocated per conversion: " + allocated);
    }

    /* The conversion reads the decoder's memory: only during the call, on its thread, on a delivered frame. */
    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "after the call,       java.lang.IllegalStateException",
        "on a copy,            java.lang.UnsupportedOperationException",
        "from another thread,  java.lang.UnsupportedOperationException",
        "into a short array,   java.lang.IllegalArgumentException",
        "at a width of 0,      java.lang.IllegalArgumentException",
        "into null,            java.lang.NullPointerException",
    })
    void copyToRgbRefusesWhatWouldReachMemoryItMayNot(String how, Class<? extends Throwable> expected)
            throws Exception {
        AtomicReference<Throwable> thrown = new AtomicReference<>();
        AtomicReference<DirectFrame> kept = new AtomicReference<>();
        int[] rgb = new int[W * H];
        play(rawUri, DirectFrameFormat.NATIVE, f -> {
            if (kept.get() != null) {
                return;
            }
            kept.set(f);
            try {
                switch (how) {
                    case "on a copy":
                        f.copy().copyToRgb(rgb, W, H);
                        break;
                    case "from another thread":
                        Thread t = new Thread(() -> {
                            try {
                                f.copyToRgb(rgb, W, H);
                            } catch (Throwable e) {
                                thrown.set(e);
                            }
                        });
                        t.start();
                        t.join();
                        break;
                    case "into a short array":
                        f.copyToRgb(new int[W * H - 1], W, H);
                        break;
                    case "at a width of 0":
                        f.copyToRgb(rgb, 0, H);
                        break;
                    case "into null":
                        f.copyToRgb(null, W, H);
                        break;
                    default:
                        break;
                }
            } catch (Throwable e) {
                thrown.set(e);
            }
        });
        if (how.equals("after the call")) {
            try {
                kept.get().copyToRgb(rgb, W, H);
            } catch (Throwable e) {
                thrown.set(e);
            }
        }
        Throwable t = thrown.get();
        assertTrue(expected.isInstance(t), how + ": " + t);
    }
}
