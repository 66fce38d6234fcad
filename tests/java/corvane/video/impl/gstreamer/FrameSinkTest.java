package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.FrameHooks;
import corvane.video.impl.gstreamer.testing.FrameRecorder;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Function;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The frame sink driven with caps and buffers of the test's choosing, each call on a native
 * thread the JVM has not seen before, as GStreamer's streaming threads are.
 */
class FrameSinkTest {
    private static final String CAPS_8X4 = "video/x-raw,format=ABGR,width=8,height=4,framerate=25/1";

    /** A player with frame output (not opened), recording what setVideoSize was asked. */
    private static final class Fixture implements AutoCloseable {
        final FrameRecorder frames = new FrameRecorder();
        final List<VideoFormat> asked = new CopyOnWriteArrayList<>();
        final GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        final ByteBuffer handle;

        Fixture() {
            this(null);
        }

        Fixture(Function<VideoFormat, byte[]> arrays) {
            player.useFrameOutput(frames, format -> {
                asked.add(format);
                if (arrays != null) {
                    return arrays.apply(format);
                }
                return format.frameSize() > 0 ? new byte[format.frameSize()] : null;
            });
            handle = FrameHooks.handle(player);
        }

        @Override
        public void close() {
            player.close();
        }
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = ';', value = {
        "video/x-raw,format=ABGR,width=8,height=4;                                   1; 8; 4; 1; 1",
        "video/x-raw,format=ABGR,width=8,height=4,pixel-aspect-ratio=16/9;           1; 8; 4; 16; 9",
        "video/x-raw,format=ABGR,width=8,height=4,pixel-aspect-ratio=(string)wide;   1; 8; 4; 1; 1",
        "video/x-raw,format=ABGR;                                                    1; 0; 0; 1; 1",
        "video/x-raw,format=ABGR,height=4;                                           1; 0; 0; 1; 1",
        "video/x-raw,format=ABGR,width=8;                                            1; 8; 0; 1; 1",
        "video/x-raw,format=ABGR,width=[1,10],height=4;                              0; ;  ;  ;",
        "video/x-raw,format={ABGR,BGRx},width=8,height=4;                            0; ;  ;  ;",
    })
    void capsBecomeOneSetVideoSizeCall(String caps, int accepted, Integer width, Integer height, Integer parN,
                                       Integer parD) throws Exception {
        try (Fixture f = new Fixture()) {
            FdCapture.Output out = FdCapture.capture(() -> assertEquals(accepted, FrameHooks.setCaps(f.handle, caps)));
            if (width == null) {
                assertEquals(List.of(), f.asked, "unfixed caps reached Java");
            } else {
                assertEquals(List.of(new VideoFormat(width, height, parN, parD)), f.asked);
            }
            assertEquals("", out.out);
        }
    }

    @Test
    void onlyWholeFramesOfTheArraysSizeAreCopied() throws Exception {
        try (Fixture f = new Fixture()) {
            FdCapture.capture(() -> {
                // No array yet: dropped.
                assertEquals(FrameHooks.FLOW_OK, FrameHooks.showFrame(f.handle, 128, 1, 1));
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                // 8 x 4 x 4 = 128 bytes; one byte less or more is dropped.
                assertEquals(FrameHooks.FLOW_OK, FrameHooks.showFrame(f.handle, 127, 2, 1));
                assertEquals(FrameHooks.FLOW_OK, FrameHooks.showFrame(f.handle, 129, 3, 1));
                assertEquals(0, f.frames.frames());
                assertEquals(FrameHooks.FLOW_OK, FrameHooks.showFrame(f.handle, 128, 4, 1));
                assertEquals(1, f.frames.frames());
                assertFilled(f.frames.last(), 128, 4);
                // A frame in several memory blocks arrives whole.
                assertEquals(FrameHooks.FLOW_OK, FrameHooks.showFrame(f.handle, 128, 5, 3));
                assertEquals(2, f.frames.frames());
                assertFilled(f.frames.last(), 128, 5);
                assertEquals(1, f.frames.distinctArrays());
            });
        }
    }

    @Test
    void aNewFormatBringsANewArray() throws Exception {
        try (Fixture f = new Fixture()) {
            FdCapture.capture(() -> {
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                FrameHooks.showFrame(f.handle, 128, 6, 1);
                byte[] first = f.frames.lastArray();
                assertEquals(1, FrameHooks.setCaps(f.handle, "video/x-raw,format=ABGR,width=2,height=2"));
                // The old size no longer fits; the new one does.
                FrameHooks.showFrame(f.handle, 128, 7, 1);
                assertEquals(1, f.frames.frames());
                FrameHooks.showFrame(f.handle, 16, 8, 1);
                assertEquals(2, f.frames.frames());
                assertNotSame(first, f.frames.lastArray());
                assertFilled(f.frames.last(), 16, 8);
                assertEquals(List.of(new VideoFormat(8, 4, 1, 1), new VideoFormat(2, 2, 1, 1)), f.frames.formats());
            });
        }
    }

    @Test
    void theSameFormatAgainKeepsItsArrayAndImage() throws Exception {
        FrameRecorder frames = new FrameRecorder();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.useFrameOutput(frames);
            ByteBuffer handle = FrameHooks.handle(player);
            FdCapture.capture(() -> {
                assertEquals(null, player.getFrameImage());
                assertEquals(1, FrameHooks.setCaps(handle, CAPS_8X4));
                FrameHooks.showFrame(handle, 128, 1, 1);
                java.awt.image.BufferedImage image = player.getFrameImage();
                assertEquals(0x01010101, image.getRGB(7, 3)); // every byte, alpha too, is 1
                // Renegotiation to the same format, also after clear.
                assertEquals(1, FrameHooks.setCaps(handle, CAPS_8X4));
                FrameHooks.showFrame(handle, 128, 2, 1);
                GstMediaDecodingPlayer.clear(handle);
                assertEquals(1, FrameHooks.setCaps(handle, CAPS_8X4));
                FrameHooks.showFrame(handle, 128, 3, 1);
                assertEquals(3, frames.frames());
                assertEquals(1, frames.distinctArrays());
                assertTrue(image == player.getFrameImage(), "a new image for the same format");
                assertEquals(0x03030303, image.getRGB(0, 0));
                // Another format, then the first again: a fresh array each time.
                assertEquals(1, FrameHooks.setCaps(handle, "video/x-raw,format=ABGR,width=4,height=8"));
                FrameHooks.showFrame(handle, 128, 4, 1);
                assertEquals(1, FrameHooks.setCaps(handle, CAPS_8X4));
                FrameHooks.showFrame(handle, 128, 5, 1);
                assertEquals(5, frames.frames());
                assertEquals(3, frames.distinctArrays());
                assertEquals(new VideoFormat(8, 4, 1, 1), player.getVideoFormat());
            });
        }
    }

    @Test
    void afterClearFramesAreDroppedUntilTheNextCaps() throws Exception {
        try (Fixture f = new Fixture()) {
            FdCapture.capture(() -> {
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                FrameHooks.showFrame(f.handle, 128, 1, 1);
                assertEquals(1, f.frames.frames());
                GstMediaDecodingPlayer.clear(f.handle);
                GstMediaDecodingPlayer.clear(f.handle); // a second clear finds nothing to delete
                assertEquals(FrameHooks.FLOW_OK, FrameHooks.showFrame(f.handle, 128, 2, 1));
                assertEquals(1, f.frames.frames());
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                FrameHooks.showFrame(f.handle, 128, 3, 1);
                assertEquals(2, f.frames.frames());
                assertFilled(f.frames.last(), 128, 3);
            });
        }
    }

    @Test
    void aNullArrayAcceptsTheCapsAndDropsTheFrames() throws Exception {
        AtomicInteger calls = new AtomicInteger();
        try (Fixture f = new Fixture(format -> calls.getAndIncrement() == 0 ? null : new byte[format.frameSize()])) {
            FdCapture.Output out = FdCapture.capture(() -> {
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                assertEquals(FrameHooks.FLOW_OK, FrameHooks.showFrame(f.handle, 128, 1, 1));
                assertEquals(0, f.frames.frames());
                // A later format with an array works again.
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                FrameHooks.showFrame(f.handle, 128, 2, 1);
                assertEquals(1, f.frames.frames());
            });
            assertEquals("", out.out);
        }
    }

    /*
     * A RuntimeException is caught and reported by the player itself; an Error escapes
     * setVideoSize into the native side, which must then not keep the old array either.
     */
    @ParameterizedTest
    @CsvSource({"runtime exception, 1", "error, 0"})
    void aFailingSetVideoSizeDropsFramesOfTheOldArrayToo(String kind, int expectReported) throws Exception {
        AtomicBoolean fail = new AtomicBoolean();
        Thread.UncaughtExceptionHandler previous = Thread.getDefaultUncaughtExceptionHandler();
        List<Throwable> reported = new CopyOnWriteArrayList<>();
        Thread.setDefaultUncaughtExceptionHandler((t, e) -> reported.add(e));
        try (Fixture f = new Fixture(format -> {
            if (!fail.get()) {
                return new byte[format.frameSize()];
            }
            if (kind.equals("error")) {
                throw new AssertionError("no array");
            }
            throw new IllegalStateException("no array");
        })) {
            FdCapture.Output out = FdCapture.capture(() -> {
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                FrameHooks.showFrame(f.handle, 128, 1, 1);
                assertEquals(1, f.frames.frames());
                fail.set(true);
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                FrameHooks.showFrame(f.handle, 128, 2, 1);
                assertEquals(1, f.frames.frames(), "a frame went into the array of the previous format");
                fail.set(false);
                assertEquals(1, FrameHooks.setCaps(f.handle, CAPS_8X4));
                FrameHooks.showFrame(f.handle, 128, 3, 1);
                assertEquals(2, f.frames.frames(), "no frames once setVideoSize works again");
            });
            if (expectReported == 0) {
                assertTrue(out.err.contains("AssertionError: no array"), "failure not shown: " + out);
            }
        } finally {
            Thread.setDefaultUncaughtExceptionHandler(previous);
        }
        assertEquals(expectReported, reported.size(), reported.toString());
    }

    /**
     * Every byte lands at its own index, whatever the frame's size (small frames and large ones
     * are copied differently; sizes that are no multiple of 16 or 64 leave a tail) and however
     * the frame's data is aligned. Two frames with different bytes: the second must overwrite
     * the whole first.
     */
    @ParameterizedTest(name = "{0}x{1}, data at +{2}")
    @CsvSource({
        "8,    4,    0",
        "511,  512,  1",
        "512,  512,  0",
        "512,  512,  7",
        "641,  481,  0",
        "641,  481,  3",
        "641,  481,  13",
        "1919, 1079, 5",
        "1920, 1080, 0",
        "1920, 1080, 1",
    })
    void everyByteOfAFrameLandsAtItsIndex(int width, int height, int offset) throws Exception {
        int size = width * height * 4;
        String caps = "video/x-raw,format=ABGR,width=" + width + ",height=" + height + ",framerate=25/1";
        try (Fixture f = new Fixture()) {
            FdCapture.Output out = FdCapture.capture(() -> {
                assertEquals(1, FrameHooks.setCaps(f.handle, caps));
                for (int seed : new int[] {0x11, 0xa4}) {
                    assertEquals(FrameHooks.FLOW_OK, FrameHooks.showPatternFrame(f.handle, size, offset, seed));
                    byte[] frame = f.frames.last();
                    assertEquals(size, frame.length);
                    for (int i = 0; i < size; i++) {
                        if (frame[i] != FrameHooks.pattern(i, seed)) {
                            throw new AssertionError("byte " + i + " of " + size + ": " + frame[i] + ", expected "
                                    + FrameHooks.pattern(i, seed));
                        }
                    }
                }
            });
            assertEquals(2, f.frames.frames());
            assertEquals("", out.out);
        }
    }

    @Test
    void capsAndFramesOnOneThreadKeepItsEnvironmentValid() throws Exception {
        // Caps between frames on the same thread: the one-shot setVideoSize call must leave
        // the thread attached, or the next frame would use a dead JNIEnv (which -Xcheck:jni
        // turns into a fatal error).
        try (Fixture f = new Fixture()) {
            FdCapture.capture(() -> assertEquals(0, FrameHooks.stream(f.handle, CAPS_8X4, 128, 50, 4)));
            assertEquals(200, f.frames.frames());
            assertEquals(50, f.asked.size());
        }
    }

    @Test
    void clearHammeredWhileFramesFlow() throws Exception {
        try (Fixture f = new Fixture()) {
            AtomicBoolean streaming = new AtomicBoolean(true);
            AtomicInteger clears = new AtomicInteger();
            List<Throwable> failures = new ArrayList<>();
            Thread hammer = new Thread(() -> {
                try {
                    while (streaming.get()) {
                        GstMediaDecodingPlayer.clear(f.handle);
                        clears.incrementAndGet();
                    }
                } catch (Throwable t) {
                    synchronized (failures) {
                        failures.add(t);
                    }
                }
            }, "clear-hammer");
            FdCapture.capture(() -> {
                hammer.start();
                try {
                    int failed = FrameHooks.stream(f.handle, CAPS_8X4, 128, 3000, 3);
                    assertEquals(0, failed, "frames that did not flow OK");
                } finally {
                    streaming.set(false);
                    hammer.join();
                }
            });
            assertEquals(List.of(), failures);
            assertTrue(clears.get() > 100, clears + " clears");
            int frames = f.frames.frames();
            assertTrue(frames > 0, "no frame of 9000 rendered");
            for (byte b : f.frames.last()) {
                assertEquals(0x5a, b);
            }
        }
    }

    private static void assertFilled(byte[] frame, int size, int fill) {
        assertEquals(size, frame.length);
        byte[] expected = new byte[size];
        Arrays.fill(expected, (byte) fill);
        assertTrue(Arrays.equals(expected, frame), "frame content");
    }
}
