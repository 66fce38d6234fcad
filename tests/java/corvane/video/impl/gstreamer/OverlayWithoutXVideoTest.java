package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.ChildReport;
import corvane.video.impl.gstreamer.testing.GstLaunch;
import corvane.video.impl.gstreamer.testing.SolidClip;
import corvane.video.impl.gstreamer.testing.XServer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Overlay output on a display whose XVideo extension has no adaptor (plain Xvfb), where
 * xvimagesink cannot open: the player draws through ximagesink, into the same Canvas, checked
 * on the screen's pixels. The same children as {@link OverlayWindowTest}, on the outer server.
 */
class OverlayWithoutXVideoTest {
    private static XServer x;
    private static Path dir;
    private static String clip;
    /** The same red with sound, H.264 and AAC in MP4. */
    private static String avClip;

    @BeforeAll
    static void startX() throws Exception {
        x = XServer.start();
        dir = Files.createTempDirectory("jnm-overlay-plain");
        clip = SolidClip.create(dir, OverlayWindowTest.RED, 10).toUri().toString();
        Path mp4 = dir.resolve("red-av.mp4");
        GstLaunch.make(mp4, "videotestsrc", "pattern=solid-color", "foreground-color=0xffff0000", "num-buffers=100", "!",
                "video/x-raw,width=" + SolidClip.WIDTH + ",height=" + SolidClip.HEIGHT + ",framerate=10/1", "!",
                "x264enc", "!", "queue", "!", "mux.", "audiotestsrc", "num-buffers=430", "!", "audioconvert", "!",
                "avenc_aac", "!", "queue", "!", "mux.", "mp4mux", "name=mux", "!", "filesink", "location=" + mp4);
        avClip = mp4.toUri().toString();
    }

    @AfterAll
    static void stopX() throws Exception {
        if (x != null) {
            x.close();
        }
        if (dir != null) {
            try (var files = Files.list(dir)) {
                for (Path p : (Iterable<Path>) files::iterator) {
                    Files.deleteIfExists(p);
                }
            }
            Files.deleteIfExists(dir);
        }
    }

    private static ChildJvm.Result onPlainXvfb(String mode) throws Exception {
        return onPlainXvfb(mode, clip);
    }

    private static ChildJvm.Result onPlainXvfb(String mode, String media) throws Exception {
        return OverlayWindowTest.runChild(x, Map.of("DISPLAY", x.plainDisplay()), mode, media);
    }

    @ParameterizedTest
    @ValueSource(strings = {"theora", "h264-aac"})
    void playerDrawsThroughXimagesinkAndFollowsResizeAndNewWindow(String media) throws Exception {
        ChildJvm.Result r = onPlainXvfb("shown", media.equals("theora") ? clip : avClip);
        assertEquals("", ChildReport.segment(r.out, "bind"), r.out);
        assertEquals("ximagesink", ChildReport.value(r.out, "sink"), r.out);
        assertAll(OverlayWindowTest.filled(r, "shown", "resized", "reshown"));
    }

    @Test
    void canvasShownAfterOpenIsBoundWithoutXVideo() throws Exception {
        ChildJvm.Result r = onPlainXvfb("later");
        // Not "paused-resized": ximagesink scales by asking upstream for frames of the
        // window's size, so a paused picture keeps its size until the next frame.
        assertAll(OverlayWindowTest.filled(r, "later"));
    }

    /** The native calls alone, in the order and with the messages of the X overlay's contract. */
    @Test
    void nativeOverlayCallsDrawWithoutXVideo() throws Exception {
        ChildJvm.Result r = onPlainXvfb("messages");
        assertAll(
                () -> assertEquals("", ChildReport.segment(r.out, "null"), r.out),
                () -> assertEquals("Could not get drawing surface info\n", ChildReport.segment(r.out, "never-shown"),
                        r.out),
                () -> assertEquals("", ChildReport.segment(r.out, "shown"), r.out));
        assertAll(OverlayWindowTest.filled(r, "messages"));
        ChildJvm.Result before = onPlainXvfb("before-configure");
        assertEquals("Could not set X overlay!", ChildReport.segment(before.out, "before-configure"), before.out);
        assertAll(OverlayWindowTest.filled(before, "before-configure"));
    }
}
