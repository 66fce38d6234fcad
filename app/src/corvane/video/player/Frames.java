package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.nio.ByteOrder;

/** Frames turned into int-backed RGB images, which Java 2D draws and scales fastest. */
final class Frames {
    /* An ABGR pixel's four bytes read as a little-endian int are 0xRRGGBBAA. */
    private static final VarHandle LITTLE_ENDIAN_INT =
            MethodHandles.byteArrayViewVarHandle(int[].class, ByteOrder.LITTLE_ENDIAN);

    private Frames() {}

    /** Writes the ABGR frame {@code pixels} into {@code rgb} as 0x00RRGGBB values, one per pixel. */
    static void toRgb(byte[] pixels, int[] rgb, int count) {
        for (int i = 0; i < count; i++) {
            rgb[i] = (int) LITTLE_ENDIAN_INT.get(pixels, i << 2) >>> 8;
        }
    }

    /** A copy of a frame as a {@link BufferedImage#TYPE_INT_RGB} image (for writing to a file). */
    static BufferedImage copy(byte[] pixels, VideoFormat format) {
        BufferedImage image = new BufferedImage(format.width(), format.height(), BufferedImage.TYPE_INT_RGB);
        int[] rgb = ((DataBufferInt) image.getRaster().getDataBuffer()).getData();
        toRgb(pixels, rgb, format.width() * format.height());
        return image;
    }
}
