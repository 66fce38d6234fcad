package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.image.BufferedImage;

/** Copies of frames that outlive the frame callback. */
final class Frames {
    private Frames() {}

    /** A copy of a frame as a plain RGB image (for writing to a file). */
    static BufferedImage copy(byte[] pixels, VideoFormat format) {
        int w = format.width();
        int h = format.height();
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        int[] row = new int[w];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                row[x] = format.argb(pixels, x, y);
            }
            image.setRGB(0, y, w, 1, row, 0, w);
        }
        return image;
    }
}
