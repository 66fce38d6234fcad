package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.GstLaunch;
import corvane.video.impl.gstreamer.testing.IndexClip;
import corvane.video.impl.gstreamer.testing.Media;
import java.awt.image.BufferedImage;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;
import tev.media.NativeMediaSystemException;

/** FrameGrabber: the exact frame at a position, scaled on request, without playing the media. */
class FrameGrabberTest {
    private static final long FRAME = 40_000_000L; // 25 frames per second

    @TempDir
    static Path dir;
    static String index;

    @BeforeAll
    static void clips() throws Exception {
        index = IndexClip.create(dir, 25).toUri().toString();
    }

    private static int indexOf(BufferedImage image) {
        int rgb = image.getRGB(image.getWidth() / 2, image.getHeight() / 2);
        int r = (rgb >> 16) & 0xff;
        int g = (rgb >> 8) & 0xff;
        int b = rgb & 0xff;
        assertTrue(Math.abs(r - g) <= 2 && Math.abs(g - b) <= 2, "not grey: " + Integer.toHexString(rgb));
        return IndexClip.index(g);
    }

    @ParameterizedTest(name = "at {0} ns: frame {1}")
    @CsvSource({
        "0, 0", "20000000, 0", "39999999, 0", "40000000, 1", "500000000, 12", "979999999, 24",
        "980000000, 24", "999999999, 24", "5000000000, 24", "-7, 0"})
    void theFrameShownAtThePosition(long position, int frame) throws Exception {
        BufferedImage image = FrameGrabber.grab(index, position);
        assertEquals(BufferedImage.TYPE_INT_RGB, image.getType());
        assertEquals(IndexClip.WIDTH, image.getWidth());
        assertEquals(IndexClip.HEIGHT, image.getHeight());
        assertEquals(frame, indexOf(image));
    }

    @Test
    void oneInstanceGrabsForwardAndBackAndReportsTheDuration() throws Exception {
        List<Integer> order = new ArrayList<>();
        for (int i = 0; i < 25; i++) {
            order.add(i);
        }
        Collections.shuffle(order, new java.util.Random(11));
        try (FrameGrabber grabber = new FrameGrabber(index)) {
            assertEquals(25 * FRAME, grabber.getDuration());
            for (int i : order) {
                assertEquals(i, indexOf(grabber.grab(i * FRAME + FRAME / 2)), "frame " + i);
            }
            assertEquals(3, indexOf(grabber.grab(3 * FRAME)), "the same one again");
            assertEquals(3, indexOf(grabber.grab(3 * FRAME)));
        }
    }

    @ParameterizedTest(name = "{0}x{1} gives {2}x{3}")
    @CsvSource({"0, 0, 160, 120", "32, 0, 32, 24", "0, 12, 16, 12", "20, 10, 20, 10", "321, 0, 321, 241"})
    void scaledOnRequestKeepingTheAspectWhereOneSideIsLeftOpen(int w, int h, int ew, int eh) throws Exception {
        BufferedImage image = FrameGrabber.grab(Media.uri("solid.ogg"), 500_000_000L, w, h);
        // solid.ogg is 96x72; the table is written for 4:3 in any case.
        if (w == 0 && h == 0) {
            ew = 96;
            eh = 72;
        }
        assertEquals(ew, image.getWidth());
        assertEquals(eh, image.getHeight());
        // Every pixel the clip's colour (200, 100, 32), within the codec's rounding.
        for (int y = 0; y < image.getHeight(); y += Math.max(1, image.getHeight() / 7)) {
            for (int x = 0; x < image.getWidth(); x += Math.max(1, image.getWidth() / 7)) {
                int rgb = image.getRGB(x, y);
                assertTrue(Math.abs(((rgb >> 16) & 0xff) - 200) <= 8 && Math.abs(((rgb >> 8) & 0xff) - 100) <= 8
                        && Math.abs((rgb & 0xff) - 32) <= 8, "pixel " + x + "," + y + ": " + Integer.toHexString(rgb));
            }
        }
    }

    @Test
    void nonSquarePixelsAreWidenedToTheDisplayShape() throws Exception {
        BufferedImage image = FrameGrabber.grab(Media.uri("par43.ogg"), 0);
        assertEquals(213, image.getWidth()); // 160 x 4/3
        assertEquals(120, image.getHeight());
    }

    @Test
    void aLongClipIsNotPlayedUpToThePosition() throws Exception {
        // One minute of tiny frames: played in real time, the last one would take a minute.
        Path minute = GstLaunch.make(dir.resolve("minute.mkv"), "videotestsrc", "num-buffers=1500", "pattern=ball",
                "!", "video/x-raw,width=64,height=48,framerate=25/1", "!", "theoraenc", "!", "matroskamux", "!",
                "filesink", "location=" + dir.resolve("minute.mkv"));
        long t0 = System.nanoTime();
        BufferedImage image = FrameGrabber.grab(minute.toUri().toString(), 59_500_000_000L, 32, 24);
        long took = System.nanoTime() - t0;
        assertEquals(32, image.getWidth());
        assertTrue(took < TimeUnit.SECONDS.toNanos(30), "took " + took / 1e9 + " s for a frame 59.5 s in");
    }

    @Test
    void mediaWithAudioGrabsItsVideo() throws Exception {
        BufferedImage image = FrameGrabber.grab(Media.uri("colors.mkv"), 1_500_000_000L);
        int rgb = image.getRGB(80, 60);
        assertTrue((rgb & 0xff) > 200 && ((rgb >> 16) & 0xff) < 60, "blue in the second half: "
                + Integer.toHexString(rgb));
        rgb = FrameGrabber.grab(Media.uri("colors.mkv"), 500_000_000L).getRGB(80, 60);
        assertTrue(((rgb >> 16) & 0xff) > 200 && (rgb & 0xff) < 60, "red in the first: " + Integer.toHexString(rgb));
    }

    /**
     * The index clip's 25 frames (1 s) with 2 s of audio, in Matroska as it is and in MP4 as
     * H.264 (lossless) with AAC: past the video's end lies the last frame, not an error.
     */
    @ParameterizedTest(name = "{0} at {1} ns")
    @CsvSource({
        "mkv, 1500000000", "mkv, 10000000000", "mkv, 1000000000",
        "mp4, 1500000000", "mp4, 10000000000", "mp4, 1999000000"})
    void pastTheVideosEndWhileTheAudioGoesOnGivesTheLastFrame(String container, long position) throws Exception {
        Path clip = dir.resolve("index-av." + container);
        synchronized (FrameGrabberTest.class) {
            if (!java.nio.file.Files.exists(clip)) {
                String video = Path.of(java.net.URI.create(index)).toString();
                List<String> pipeline = new ArrayList<>(List.of("filesrc", "location=" + video, "!", "matroskademux",
                        "!", "queue", "!"));
                if (container.equals("mp4")) {
                    pipeline.addAll(List.of("videoconvert", "!", "x264enc", "pass=quant", "quantizer=0", "!"));
                }
                pipeline.addAll(List.of("mux.", "audiotestsrc", "num-buffers=88", "samplesperbuffer=1000", "!",
                        "audio/x-raw,rate=44100,channels=2", "!", "audioconvert", "!",
                        container.equals("mp4") ? "avenc_aac" : "vorbisenc", "!", "queue", "!", "mux.",
                        container.equals("mp4") ? "mp4mux" : "matroskamux", "name=mux", "!", "filesink",
                        "location=" + clip));
                GstLaunch.make(clip, pipeline.toArray(new String[0]));
            }
        }
        try (FrameGrabber grabber = new FrameGrabber(clip)) {
            assertTrue(grabber.getDuration() > 1_900_000_000L, "the audio's end: " + grabber.getDuration());
            assertEquals(24, indexOf(grabber.grab(position)));
            assertEquals(23, indexOf(grabber.grab(23 * FRAME)), "and back inside the video");
            assertEquals(24, indexOf(grabber.grab(position)), "and past its end again");
        }
        assertEquals(24, indexOf(FrameGrabber.grab(clip, position, 0, 0)));
    }

    /** A file by its path; a path where a URI belongs is refused with the same hint as open(String). */
    @Test
    void aLocalFileByPathAndAPlainPathRefusedWithAHint() throws Exception {
        Path file = Path.of(java.net.URI.create(index));
        Path odd = dir.resolve("a clip #1 %20 ü.mkv");
        java.nio.file.Files.copy(file, odd, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
        assertEquals(12, indexOf(FrameGrabber.grab(odd, 12 * FRAME)));
        try (FrameGrabber grabber = new FrameGrabber(odd, 5_000)) {
            assertEquals(25 * FRAME, grabber.getDuration());
        }
        for (String text : new String[] {file.toString(), "", "relative/clip.mkv"}) {
            NativeMediaSystemException e = assertThrows(NativeMediaSystemException.class,
                    () -> new FrameGrabber(text));
            assertTrue(e.getMessage().contains("not a URI") && e.getMessage().contains("FrameGrabber(Path)"),
                    e.getMessage());
        }
        NativeMediaSystemException e = assertThrows(NativeMediaSystemException.class,
                () -> FrameGrabber.grab("nosuchscheme://host/clip.mkv", 0));
        assertTrue(e.getMessage().contains("nosuchscheme"), e.getMessage());
    }

    @ParameterizedTest
    @ValueSource(strings = {"missing.mkv", "not-media.txt", "tone.flac"})
    void mediaWithoutPicturesFailsWithAReason(String name) throws Exception {
        String uri = name.equals("missing.mkv") ? dir.resolve(name).toUri().toString() : Media.uri(name);
        NativeMediaSystemException e = assertThrows(NativeMediaSystemException.class, () -> FrameGrabber.grab(uri, 0));
        assertTrue(e.getMessage() != null && !e.getMessage().isEmpty());
        if (name.equals("tone.flac")) {
            assertEquals("the media has no video", e.getMessage());
        }
    }

    @Test
    void misuseIsRefused() throws Exception {
        FrameGrabber grabber = new FrameGrabber(index);
        assertThrows(IllegalArgumentException.class, () -> grabber.grab(0, -1, 10));
        grabber.close();
        grabber.close();
        assertThrows(IllegalStateException.class, () -> grabber.grab(0));
        assertThrows(IllegalStateException.class, grabber::getDuration);
        assertThrows(IllegalArgumentException.class, () -> new FrameGrabber(index, 0));
    }

    @Test
    void oneInstanceServesSeveralThreads() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try (FrameGrabber grabber = new FrameGrabber(index)) {
            List<Future<Integer>> results = new ArrayList<>();
            for (int i = 0; i < 24; i++) {
                int frame = (i * 7) % 25;
                results.add(pool.submit(() -> indexOf(grabber.grab(frame * FRAME + FRAME / 2, 16, 12)) - frame));
            }
            for (Future<Integer> f : results) {
                assertEquals(0, (int) f.get(60, TimeUnit.SECONDS));
            }
        } finally {
            pool.shutdownNow();
        }
    }
}
