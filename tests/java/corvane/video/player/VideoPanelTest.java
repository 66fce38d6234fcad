package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The window's picture: frames from a streaming thread, painted letterboxed from int-backed images. */
class VideoPanelTest {
    /** A frame of one colour (0xRRGGBB) in the library's ABGR layout. */
    private static byte[] frame(VideoFormat f, int rgb) {
        byte[] b = new byte[f.frameSize()];
        for (int i = 0; i < b.length; i += 4) {
            b[i + VideoFormat.ALPHA] = (byte) 0xff;
            b[i + VideoFormat.RED] = (byte) (rgb >> 16);
            b[i + VideoFormat.GREEN] = (byte) (rgb >> 8);
            b[i + VideoFormat.BLUE] = (byte) rgb;
        }
        return b;
    }

    private static BufferedImage paint(VideoPanel panel) throws Exception {
        BufferedImage out = new BufferedImage(panel.getWidth(), panel.getHeight(), BufferedImage.TYPE_INT_RGB);
        SwingUtilities.invokeAndWait(() -> {
            Graphics2D g = out.createGraphics();
            panel.paint(g);
            g.dispose();
        });
        return out;
    }

    /**
     * The streaming thread hands over frames while the event thread is blocked (it never waits
     * for a paint), and the paint that follows shows the latest of them.
     */
    @Test
    void framesNeverWaitForAPaintAndThePaintShowsTheLatest() throws Exception {
        VideoPanel panel = new VideoPanel(null);
        panel.setSize(100, 100);
        CountDownLatch blocked = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        SwingUtilities.invokeLater(() -> {
            blocked.countDown();
            try {
                release.await(60, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        });
        assertTrue(blocked.await(10, TimeUnit.SECONDS));
        VideoFormat format = new VideoFormat(64, 32, 1, 1);
        int frames = 100;
        Thread streaming = new Thread(() -> {
            for (int i = 0; i < frames; i++) {
                panel.frame(frame(format, (i * 2) << 16 | (255 - i) << 8 | 7), format);
            }
        }, "streaming");
        try {
            streaming.start();
            streaming.join(20_000);
            assertFalse(streaming.isAlive(), "frame() waited for the blocked event thread");
        } finally {
            release.countDown();
        }
        BufferedImage out = paint(panel);
        int last = frames - 1;
        // A 2:1 picture in a square: 100x50 in the middle, black above and below.
        assertEquals((last * 2) << 16 | (255 - last) << 8 | 7, out.getRGB(50, 50) & 0xffffff);
        assertEquals(0, out.getRGB(50, 10) & 0xffffff);
        assertEquals(0, out.getRGB(50, 90) & 0xffffff);
    }

    /** Where the picture goes: as large as fits, centred, in its display aspect (pixel aspect applied). */
    @ParameterizedTest
    @CsvSource({
        // frame w, h, par, panel w, h, expected picture x, y, w, h
        "64, 32, 1/1, 100, 100, 0, 25, 100, 50",
        "64, 48, 4/3, 160, 160, 0, 35, 160, 90",
        "36, 64, 1/1, 200, 128, 64, 0, 72, 128",
        "64, 48, 1/1, 320, 240, 0, 0, 320, 240"})
    void thePictureIsLetterboxedInItsDisplayAspect(int fw, int fh, String par, int pw, int ph,
                                                    int x, int y, int w, int h) throws Exception {
        String[] p = par.split("/");
        VideoFormat format = new VideoFormat(fw, fh, Integer.parseInt(p[0]), Integer.parseInt(p[1]));
        VideoPanel panel = new VideoPanel(null);
        panel.setSize(pw, ph);
        panel.frame(frame(format, 0x20c040), format);
        BufferedImage out = paint(panel);
        int minX = pw, minY = ph, maxX = -1, maxY = -1;
        for (int yy = 0; yy < ph; yy++) {
            for (int xx = 0; xx < pw; xx++) {
                int rgb = out.getRGB(xx, yy) & 0xffffff;
                if (rgb == 0x20c040) {
                    minX = Math.min(minX, xx);
                    minY = Math.min(minY, yy);
                    maxX = Math.max(maxX, xx);
                    maxY = Math.max(maxY, yy);
                } else {
                    assertEquals(0, rgb, "neither picture nor black bar at " + xx + "," + yy);
                }
            }
        }
        assertEquals(new java.awt.Rectangle(x, y, w, h), new java.awt.Rectangle(minX, minY, maxX - minX + 1,
                maxY - minY + 1));
    }
}
