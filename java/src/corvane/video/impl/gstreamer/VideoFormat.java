package corvane.video.impl.gstreamer;

import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ColorModel;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.DataBufferByte;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;

/**
 * The format of the frames a player delivers: packed 32-bit ABGR.
 *
 * <p>Every pixel is four bytes, in this order: alpha, blue, green, red (GStreamer's
 * {@code ABGR}); rows are exactly {@code 4 × width} bytes with no padding, top row first, so a
 * frame is {@link #frameSize()} {@code = width × height × 4} bytes. The pixel at
 * {@code (x, y)} starts at {@link #offset(int, int)}. Video without an alpha channel (nearly
 * all video) arrives with alpha 255.
 *
 * <p>This is the memory layout of {@link BufferedImage#TYPE_4BYTE_ABGR}: {@link #wrap(byte[])}
 * turns a frame array into such an image without copying it, and Java 2D draws it with its
 * native loops.
 *
 * <p>Width and height are in pixels. Pixels need not be square: a pixel is
 * {@code parNumerator/parDenominator} times as wide as it is high, so the picture should be
 * shown {@link #displayWidth()} wide.
 */
public final class VideoFormat {
    /** Bytes per pixel. */
    public static final int BYTES_PER_PIXEL = 4;
    /** GStreamer's name of the pixel format. */
    public static final String PIXEL_FORMAT = "ABGR";
    /** Offset of the alpha byte within a pixel. */
    public static final int ALPHA = 0;
    /** Offset of the blue byte within a pixel. */
    public static final int BLUE = 1;
    /** Offset of the green byte within a pixel. */
    public static final int GREEN = 2;
    /** Offset of the red byte within a pixel. */
    public static final int RED = 3;

    /* Band order red, green, blue, alpha, as ComponentColorModel numbers its components. */
    private static final int[] BAND_OFFSETS = {RED, GREEN, BLUE, ALPHA};

    private final int width;
    private final int height;
    private final int parNumerator;
    private final int parDenominator;
    private final int fpsNumerator;
    private final int fpsDenominator;

    /**
     * A format of {@code width × height} pixels, each {@code parNumerator/parDenominator}
     * times as wide as high.
     *
     * @param width width in pixels
     * @param height height in pixels
     * @param parNumerator pixel aspect ratio numerator
     * @param parDenominator pixel aspect ratio denominator
     */
    public VideoFormat(int width, int height, int parNumerator, int parDenominator) {
        this(width, height, parNumerator, parDenominator, 0, 1);
    }

    /**
     * A format as {@link #VideoFormat(int, int, int, int)} makes it, at
     * {@code fpsNumerator/fpsDenominator} frames per second.
     *
     * @param width width in pixels
     * @param height height in pixels
     * @param parNumerator pixel aspect ratio numerator
     * @param parDenominator pixel aspect ratio denominator
     * @param fpsNumerator frame rate numerator; 0 when the rate is unknown or variable
     * @param fpsDenominator frame rate denominator
     */
    public VideoFormat(int width, int height, int parNumerator, int parDenominator, int fpsNumerator,
            int fpsDenominator) {
        this.width = width;
        this.height = height;
        this.parNumerator = parNumerator;
        this.parDenominator = parDenominator;
        this.fpsNumerator = fpsNumerator;
        this.fpsDenominator = fpsDenominator;
    }

    /**
     * Width in pixels.
     *
     * @return the width
     */
    public int width() {
        return width;
    }

    /**
     * Height in pixels.
     *
     * @return the height
     */
    public int height() {
        return height;
    }

    /**
     * Pixel aspect ratio numerator (1 when the stream gives none).
     *
     * @return the numerator
     */
    public int parNumerator() {
        return parNumerator;
    }

    /**
     * Pixel aspect ratio denominator (1 when the stream gives none).
     *
     * @return the denominator
     */
    public int parDenominator() {
        return parDenominator;
    }

    /**
     * Frame rate numerator, as the stream gives it: 0 when the rate is unknown or variable (an
     * image, a stream without a nominal rate).
     *
     * @return the numerator, or 0
     */
    public int fpsNumerator() {
        return fpsNumerator;
    }

    /**
     * Frame rate denominator (1 when the rate is unknown).
     *
     * @return the denominator
     */
    public int fpsDenominator() {
        return fpsDenominator;
    }

    /**
     * Frames per second, for instance 25.0 or 29.97.
     *
     * @return the frame rate, or 0 when it is unknown or variable
     */
    public double frameRate() {
        return fpsNumerator > 0 && fpsDenominator > 0 ? (double) fpsNumerator / fpsDenominator : 0;
    }

    /**
     * The time of frame {@code index} counted from a frame at time 0, in nanoseconds: the
     * nominal time, which is the frame's own in a stream of constant rate that starts at 0.
     *
     * @param index the frame's number, from 0
     * @return {@code index × fpsDenominator / fpsNumerator} seconds, in nanoseconds, or -1 when
     *     the rate is unknown
     */
    public long frameTimeNanos(long index) {
        if (fpsNumerator <= 0 || fpsDenominator <= 0) {
            return -1;
        }
        return java.math.BigInteger.valueOf(index).multiply(java.math.BigInteger.valueOf(1_000_000_000L * fpsDenominator))
                .divide(java.math.BigInteger.valueOf(fpsNumerator)).longValue();
    }

    /**
     * Bytes per row.
     *
     * @return {@code 4 × width}
     */
    public int stride() {
        return width * BYTES_PER_PIXEL;
    }

    /**
     * Bytes per frame; 0 for a size that does not fit an array.
     *
     * @return the frame's size in bytes, or 0
     */
    public int frameSize() {
        long size = (long) width * height * BYTES_PER_PIXEL;
        return width > 0 && height > 0 && size <= Integer.MAX_VALUE - 8 ? (int) size : 0;
    }

    /**
     * Width at which the picture has its intended shape: {@code width × par}, rounded; the
     * width itself when the pixel aspect ratio is unusable.
     *
     * @return the display width in pixels
     */
    public int displayWidth() {
        if (parNumerator <= 0 || parDenominator <= 0) {
            return width;
        }
        return (int) Math.min(Integer.MAX_VALUE,
                ((long) width * parNumerator + parDenominator / 2) / parDenominator);
    }

    /**
     * Index in a frame array of the first (alpha) byte of the pixel at {@code (x, y)}.
     *
     * @param x column, from 0
     * @param y row, from 0 at the top
     * @return the index of the pixel's alpha byte
     * @throws IndexOutOfBoundsException if the pixel lies outside the frame
     */
    public int offset(int x, int y) {
        if (x < 0 || x >= width || y < 0 || y >= height) {
            throw new IndexOutOfBoundsException("pixel (" + x + ", " + y + ") outside " + width + "x" + height);
        }
        return y * stride() + x * BYTES_PER_PIXEL;
    }

    /**
     * The pixel at {@code (x, y)} of a frame as {@code 0xAARRGGBB}.
     *
     * @param pixels a frame of this format
     * @param x column, from 0
     * @param y row, from 0 at the top
     * @return the pixel's colour
     * @throws IndexOutOfBoundsException if the pixel lies outside the frame
     */
    public int argb(byte[] pixels, int x, int y) {
        int i = offset(x, y);
        return (pixels[i + ALPHA] & 0xff) << 24 | (pixels[i + RED] & 0xff) << 16
                | (pixels[i + GREEN] & 0xff) << 8 | (pixels[i + BLUE] & 0xff);
    }

    /**
     * A {@link BufferedImage#TYPE_4BYTE_ABGR} image of this format whose pixels are
     * {@code pixels} itself: nothing is copied, so the image always shows the frame that is in
     * the array now. Make it once per format (for example in the first
     * {@link FrameListener#frame} call that brings a new format) and draw it at every frame.
     *
     * @param pixels a frame array of this format
     * @return an image that shares {@code pixels}
     * @throws IllegalArgumentException if {@code pixels} is not exactly {@link #frameSize()}
     *     bytes long, or the format is empty
     */
    public BufferedImage wrap(byte[] pixels) {
        int size = frameSize();
        if (size == 0 || pixels.length != size) {
            throw new IllegalArgumentException("a " + this + " frame is " + size + " bytes, not " + pixels.length);
        }
        DataBufferByte data = new DataBufferByte(pixels, pixels.length);
        WritableRaster raster = Raster.createInterleavedRaster(data, width, height, stride(), BYTES_PER_PIXEL,
                BAND_OFFSETS, null);
        ColorModel model = new ComponentColorModel(ColorSpace.getInstance(ColorSpace.CS_sRGB),
                new int[] {8, 8, 8, 8}, true, false, Transparency.TRANSLUCENT, DataBuffer.TYPE_BYTE);
        return new BufferedImage(model, raster, false, null);
    }

    /**
     * Formats are equal when their frames are laid out alike: the same size and pixel aspect
     * ratio. The frame rate is not compared.
     */
    @Override
    public boolean equals(Object o) {
        if (!(o instanceof VideoFormat)) {
            return false;
        }
        VideoFormat f = (VideoFormat) o;
        return width == f.width && height == f.height && parNumerator == f.parNumerator
                && parDenominator == f.parDenominator;
    }

    @Override
    public int hashCode() {
        return ((width * 31 + height) * 31 + parNumerator) * 31 + parDenominator;
    }

    @Override
    public String toString() {
        return width + "x" + height + " " + PIXEL_FORMAT + " par " + parNumerator + "/" + parDenominator;
    }
}
