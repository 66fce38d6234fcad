package corvane.video.impl.gstreamer;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * One decoded video frame as direct output delivers it: its format and size, its presentation
 * time, and one read-only direct {@link ByteBuffer} per plane over the decoder's own memory.
 *
 * <p>A frame passed to {@link DirectFrameListener#frame(DirectFrame)} is valid only during that
 * call: afterwards every method but {@link #isValid()} throws {@link IllegalStateException},
 * and a plane buffer kept from it views memory the decoder has taken back (reading it can
 * crash the JVM). {@link #copy()} makes a frame of its own that stays valid.
 *
 * <p>Row {@code y} of plane {@code p} starts at byte {@code y * stride(p)} of {@code plane(p)};
 * a row may be padded, so {@code stride(p)} can exceed the bytes of pixels in it. The number
 * of rows of a plane follows from the format (half the height for the chroma planes of
 * {@link DirectFrameFormat#I420} and {@link DirectFrameFormat#NV12}, rounded up). Plane
 * buffers are in the platform's byte order, positioned at 0, and their limit is the plane's
 * size (the last row may end without padding).
 */
public final class DirectFrame {
    private final String formatName;
    private final DirectFrameFormat format;
    private final int width;
    private final int height;
    private final int parNumerator;
    private final int parDenominator;
    private final int planeCount;
    private final ByteBuffer[] planes = new ByteBuffer[4];
    private final int[] strides = new int[4];
    private final int[] offsets = new int[4];
    private long presentationNanos = -1;
    private boolean valid;
    /* The native side's handle of the frame being delivered (0 for a copy), and the thread
     * delivering it: copyToRgb reaches native memory through it, so only then and there. */
    private long call;
    private Thread deliverer;

    DirectFrame(String formatName, int width, int height, int parNumerator, int parDenominator, int planeCount) {
        this.formatName = formatName;
        this.format = DirectFrameFormat.of(formatName);
        this.width = width;
        this.height = height;
        this.parNumerator = parNumerator;
        this.parDenominator = parDenominator;
        this.planeCount = Math.max(0, Math.min(4, planeCount));
    }

    /* The next frame into this object; `buffers` are JNI's writable buffers, viewed read-only. */
    void fill(long call, long pts, ByteBuffer p0, ByteBuffer p1, ByteBuffer p2, ByteBuffer p3, int s0, int s1, int s2, int s3,
              int o0, int o1, int o2, int o3) {
        planes[0] = readOnly(p0);
        planes[1] = readOnly(p1);
        planes[2] = readOnly(p2);
        planes[3] = readOnly(p3);
        strides[0] = s0;
        strides[1] = s1;
        strides[2] = s2;
        strides[3] = s3;
        offsets[0] = o0;
        offsets[1] = o1;
        offsets[2] = o2;
        offsets[3] = o3;
        presentationNanos = pts;
        this.call = call;
        deliverer = call != 0 ? Thread.currentThread() : null;
        valid = true;
    }

    /* After the listener returned: nothing may reach the frame's memory through this object. */
    void invalidate() {
        valid = false;
        call = 0;
        deliverer = null;
        planes[0] = planes[1] = planes[2] = planes[3] = null;
    }

    private static ByteBuffer readOnly(ByteBuffer b) {
        return b == null ? null : b.asReadOnlyBuffer().order(ByteOrder.nativeOrder());
    }

    /**
     * Whether the frame may still be read: true during the listener call, and always for a copy.
     *
     * @return whether the frame is valid
     */
    public boolean isValid() {
        return valid;
    }

    private void check() {
        if (!valid) {
            throw new IllegalStateException("a direct frame is valid only during its listener call; use copy()");
        }
    }

    private void checkPlane(int plane) {
        check();
        if (plane < 0 || plane >= planeCount) {
            throw new IndexOutOfBoundsException("plane " + plane + " of " + planeCount);
        }
    }

    /**
     * The frame's pixel format: the one asked for, or with {@link DirectFrameFormat#NATIVE}
     * output the decoder's (which is {@code NATIVE} again for a format without a constant).
     *
     * @return the format
     * @throws IllegalStateException if the frame is no longer valid
     */
    public DirectFrameFormat format() {
        check();
        return format;
    }

    /**
     * GStreamer's name of the frame's format, e.g. {@code "I420"}.
     *
     * @return the format's name
     * @throws IllegalStateException if the frame is no longer valid
     */
    public String formatName() {
        check();
        return formatName;
    }

    /**
     * Width in pixels.
     *
     * @return the width
     * @throws IllegalStateException if the frame is no longer valid
     */
    public int width() {
        check();
        return width;
    }

    /**
     * Height in pixels.
     *
     * @return the height
     * @throws IllegalStateException if the frame is no longer valid
     */
    public int height() {
        check();
        return height;
    }

    /**
     * Pixel aspect ratio numerator (1 when the stream gives none).
     *
     * @return the numerator
     * @throws IllegalStateException if the frame is no longer valid
     */
    public int parNumerator() {
        check();
        return parNumerator;
    }

    /**
     * Pixel aspect ratio denominator (1 when the stream gives none).
     *
     * @return the denominator
     * @throws IllegalStateException if the frame is no longer valid
     */
    public int parDenominator() {
        check();
        return parDenominator;
    }

    /**
     * Presentation time of the frame in nanoseconds, from its buffer; -1 when it has none.
     *
     * @return the time in nanoseconds, or -1
     * @throws IllegalStateException if the frame is no longer valid
     */
    public long presentationNanos() {
        check();
        return presentationNanos;
    }

    /**
     * Number of planes: 1 for packed RGB, 2 for NV12, 3 for I420.
     *
     * @return the number of planes
     * @throws IllegalStateException if the frame is no longer valid
     */
    public int planeCount() {
        check();
        return planeCount;
    }

    /**
     * Plane {@code plane}: a read-only direct buffer over the frame's memory (see the class
     * description). The same buffer is returned at every call for one frame.
     *
     * @param plane the plane's index, from 0
     * @return the plane's buffer
     * @throws IllegalStateException if the frame is no longer valid
     * @throws IndexOutOfBoundsException if there is no such plane
     */
    public ByteBuffer plane(int plane) {
        checkPlane(plane);
        return planes[plane];
    }

    /**
     * Bytes from the start of one row of plane {@code plane} to the start of the next.
     *
     * @param plane the plane's index, from 0
     * @return the stride in bytes
     * @throws IllegalStateException if the frame is no longer valid
     * @throws IndexOutOfBoundsException if there is no such plane
     */
    public int stride(int plane) {
        checkPlane(plane);
        return strides[plane];
    }

    /**
     * Where plane {@code plane} starts in the frame's memory as GStreamer lays it out (0 for
     * the first plane; for I420 without padding, {@code stride(0) * height} for the second).
     * The plane buffer itself starts at the plane's first byte.
     *
     * @param plane the plane's index, from 0
     * @return the offset in bytes
     * @throws IllegalStateException if the frame is no longer valid
     * @throws IndexOutOfBoundsException if there is no such plane
     */
    public int offset(int plane) {
        checkPlane(plane);
        return offsets[plane];
    }

    /**
     * A copy of this frame that stays valid: the same format, size, time, strides and offsets,
     * each plane copied into a new direct buffer of its own. Allocates and copies the whole
     * frame; call it from the listener.
     *
     * @return a frame that is always valid
     * @throws IllegalStateException if this frame is no longer valid
     */
    public DirectFrame copy() {
        check();
        DirectFrame c = new DirectFrame(formatName, width, height, parNumerator, parDenominator, planeCount);
        ByteBuffer[] copies = new ByteBuffer[4];
        for (int i = 0; i < planeCount; i++) {
            ByteBuffer source = planes[i].duplicate();
            source.clear();
            ByteBuffer own = ByteBuffer.allocateDirect(source.remaining());
            own.put(source).flip();
            copies[i] = own;
        }
        c.fill(0, presentationNanos, copies[0], copies[1], copies[2], copies[3], strides[0], strides[1], strides[2],
                strides[3], offsets[0], offsets[1], offsets[2], offsets[3]);
        return c;
    }

    /**
     * Converts the frame into {@code pixels} as opaque {@code 0xFFRRGGBB} ints, row after row
     * with no padding, scaled to {@code width} x {@code height} (bilinear): the layout of the
     * data of a {@link java.awt.image.BufferedImage#TYPE_INT_RGB} or {@code TYPE_INT_ARGB}
     * image of that size, which Java 2D draws fast. Conversion, scaling and the copy into the array are one pass in native code,
     * so a frame of any format (above all {@link DirectFrameFormat#NATIVE} output, where
     * nothing else converts) reaches an image for about the cost of converting it alone.
     * Scaling is for pictures much smaller than the frame (thumbnails, analysis): it costs
     * several times the plain conversion (about 10 ms for 1080p to 720p here), more than
     * Java 2D takes to draw the full-size image scaled. Nothing is allocated after the first
     * call for a format and size.
     *
     * <p>Only on a frame being delivered, inside the listener call, on the thread that called
     * the listener: the conversion reads the decoder's memory directly.
     *
     * @param pixels receives the picture; its first {@code width * height} ints are written
     * @param width width of the picture, at least 1
     * @param height height of the picture, at least 1
     * @throws IllegalStateException if the frame is no longer valid
     * @throws UnsupportedOperationException on a {@link #copy()}, or from another thread than
     *     the listener's
     * @throws IllegalArgumentException if a size is below 1 or {@code pixels} is shorter than
     *     {@code width * height}
     * @throws NullPointerException if {@code pixels} is null
     */
    public void copyToRgb(int[] pixels, int width, int height) {
        check();
        if (call == 0 || deliverer != Thread.currentThread()) {
            throw new UnsupportedOperationException(
                    "copyToRgb works on a frame being delivered, on the listener's thread, not on a copy");
        }
        java.util.Objects.requireNonNull(pixels, "pixels");
        if (width < 1 || height < 1 || (long) width * height > pixels.length) {
            throw new IllegalArgumentException("a " + width + "x" + height + " picture in " + pixels.length + " ints");
        }
        if (!convertToRgb(call, pixels, width, height)) {
            throw new UnsupportedOperationException("cannot convert " + formatName + " frames to RGB");
        }
    }

    private static native boolean convertToRgb(long call, int[] pixels, int width, int height);

    @Override
    public String toString() {
        return width + "x" + height + " " + formatName + " par " + parNumerator + "/" + parDenominator + " at "
                + presentationNanos + " ns" + (valid ? "" : " (no longer valid)");
    }
}
