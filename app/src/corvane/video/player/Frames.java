package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.Point;
import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.PixelInterleavedSampleModel;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;

/** Images over BGRx frame bytes. */
final class Frames {
    private Frames() {}

    /** An image that reads {@code pixels} (BGRx, no padding) in place. */
    static BufferedImage wrap(byte[] pixels, int width, int height) {
        PixelInterleavedSampleModel model = new PixelInterleavedSampleModel(DataBuffer.TYPE_BYTE,
                width, height, VideoFormat.BYTES_PER_PIXEL, width * VideoFormat.BYTES_PER_PIXEL,
                new int[] {2, 1, 0});
        WritableRaster raster = Raster.createWritableRaster(model, new DataBufferByte(pixels, pixels.length),
                new Point(0, 0));
        ComponentColorModel colors = new ComponentColorModel(ColorSpace.getInstance(ColorSpace.CS_sRGB),
                new int[] {8, 8, 8}, false, false, Transparency.OPAQUE, DataBuffer.TYPE_BYTE);
        return new BufferedImage(colors, raster, false, null);
    }

    /** A copy of a frame as a plain RGB image (for writing to a file). */
    static BufferedImage copy(byte[] pixels, VideoFormat format) {
        int w = format.width();
        int h = format.height();
        BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        int[] row = new int[w];
        for (int y = 0; y < h; y++) {
            int p = y * format.stride();
            for (int x = 0; x < w; x++, p += 4) {
                row[x] = (pixels[p + 2] & 0xff) << 16 | (pixels[p + 1] & 0xff) << 8 | (pixels[p] & 0xff);
            }
            image.setRGB(0, y, w, 1, row, 0, w);
        }
        return image;
    }
}
