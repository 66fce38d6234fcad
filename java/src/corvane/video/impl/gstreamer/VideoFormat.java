package corvane.video.impl.gstreamer;

/**
 * The format of the frames a player delivers: packed 32-bit BGRx, that is for every pixel the
 * bytes blue, green, red and one unused byte, rows of exactly {@code 4 × width} bytes with no
 * padding, top row first.
 */
public final class VideoFormat {
    /** Bytes per pixel. */
    public static final int BYTES_PER_PIXEL = 4;

    private final int width;
    private final int height;
    private final int parNumerator;
    private final int parDenominator;

    public VideoFormat(int width, int height, int parNumerator, int parDenominator) {
        this.width = width;
        this.height = height;
        this.parNumerator = parNumerator;
        this.parDenominator = parDenominator;
    }

    public int width() {
        return width;
    }

    public int height() {
        return height;
    }

    /** Pixel aspect ratio numerator (1 when the stream gives none). */
    public int parNumerator() {
        return parNumerator;
    }

    /** Pixel aspect ratio denominator (1 when the stream gives none). */
    public int parDenominator() {
        return parDenominator;
    }

    /** Bytes per row. */
    public int stride() {
        return width * BYTES_PER_PIXEL;
    }

    /** Bytes per frame; 0 for a size that does not fit an array. */
    public int frameSize() {
        long size = (long) width * height * BYTES_PER_PIXEL;
        return size > 0 && size <= Integer.MAX_VALUE - 8 ? (int) size : 0;
    }

    @Override
    public String toString() {
        return width + "x" + height + " BGRx par " + parNumerator + "/" + parDenominator;
    }
}
