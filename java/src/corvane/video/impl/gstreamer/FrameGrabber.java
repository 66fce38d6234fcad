package corvane.video.impl.gstreamer;

import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.awt.image.DirectColorModel;
import java.awt.image.Raster;
import java.awt.image.SinglePixelPackedSampleModel;
import java.awt.image.WritableRaster;
import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.util.Objects;
import tev.media.NativeMediaSystemException;

/**
 * Single frames of a media at chosen positions, without playing it: thumbnails, snapshots,
 * previews. The media is decoded only as far as each frame needs (from the key frame before
 * it), never in real time, and with no audio.
 *
 * <pre>{@code
 * BufferedImage middle = FrameGrabber.grab(uri, duration / 2);
 *
 * try (FrameGrabber grabber = new FrameGrabber(uri)) {   // one pipeline for many grabs
 *     long d = grabber.getDuration();
 *     for (int i = 0; i < 16; i++) {
 *         thumbnails.add(grabber.grab(d * i / 16, 160, 0));  // 160 wide, height from the aspect
 *     }
 * }
 * }</pre>
 *
 * <p>A grab returns the frame shown at the position (the one whose display time covers it),
 * as a new {@link BufferedImage#TYPE_INT_RGB} image in square pixels; a position at or past
 * the end gives the last frame (also where the audio goes on after the video has ended), a
 * negative one the first. An instance may be used from any
 * thread; its grabs run one at a time, each on the calling thread, which waits for the
 * decoding (at most the timeout given when it was made).
 */
public final class FrameGrabber implements AutoCloseable {
    /** How long a grab or the opening waits for the media to decode unless told otherwise. */
    public static final long DEFAULT_TIMEOUT_MILLIS = 20_000;

    private ByteBuffer handle;

    /**
     * Opens {@code uri} (anything {@code playbin} accepts) for grabbing, decoding up to its first
     * frame, with the default timeout.
     *
     * @param uri the media to grab frames from, as a URI
     * @throws NativeMediaSystemException if the media cannot be opened or has no video (the
     *     message says why)
     */
    public FrameGrabber(String uri) throws NativeMediaSystemException {
        this(uri, DEFAULT_TIMEOUT_MILLIS);
    }

    /**
     * Opens the local file {@code file} for grabbing, with the default timeout; any name
     * (spaces, {@code #}, {@code %}, non-ASCII) is escaped into a {@code file:} URI.
     *
     * @param file the media file
     * @throws NativeMediaSystemException if the media cannot be opened or has no video
     */
    public FrameGrabber(Path file) throws NativeMediaSystemException {
        this(file, DEFAULT_TIMEOUT_MILLIS);
    }

    /**
     * Opens the local file {@code file} for grabbing; the opening and each grab wait at most
     * {@code timeoutMillis} for the media to decode.
     *
     * @param file the media file
     * @param timeoutMillis how long opening and each grab may take, in milliseconds
     * @throws NativeMediaSystemException if the media cannot be opened, has no video or did not
     *     decode in time
     * @throws IllegalArgumentException if {@code timeoutMillis} is not positive
     */
    public FrameGrabber(Path file, long timeoutMillis) throws NativeMediaSystemException {
        this(file.toAbsolutePath().toUri().toString(), timeoutMillis);
    }

    /**
     * Opens {@code uri} for grabbing; the opening and each grab wait at most
     * {@code timeoutMillis} for the media to decode.
     *
     * @param uri the media to grab frames from, as a URI
     * @param timeoutMillis how long opening and each grab may take, in milliseconds
     * @throws NativeMediaSystemException if the media cannot be opened, has no video or did not
     *     decode in time; at once for a string that is not a URI (a plain path: use
     *     {@link #FrameGrabber(Path, long)}) or whose scheme no installed plugin reads
     * @throws IllegalArgumentException if {@code timeoutMillis} is not positive
     */
    public FrameGrabber(String uri, long timeoutMillis) throws NativeMediaSystemException {
        Objects.requireNonNull(uri);
        if (timeoutMillis <= 0) {
            throw new IllegalArgumentException("timeout must be positive: " + timeoutMillis);
        }
        GstVideoSystem.initialize();
        ByteBuffer h = open(uri, timeoutMillis);
        if (h == null) {
            throw new NativeMediaSystemException("Could not open " + uri);
        }
        handle = h;
    }

    /**
     * The frame of {@code uri} at {@code positionNanos}, at the video's own size; opens the
     * media, grabs and closes it.
     *
     * @param uri the media, as a URI
     * @param positionNanos the position of the frame, in nanoseconds
     * @return the frame shown at that position, at the video's own size
     * @throws NativeMediaSystemException if the media cannot be opened or decoded there
     */
    public static BufferedImage grab(String uri, long positionNanos) throws NativeMediaSystemException {
        return grab(uri, positionNanos, 0, 0);
    }

    /**
     * The frame of the local file {@code file} at {@code positionNanos}, at the video's own
     * size; opens the media, grabs and closes it.
     *
     * @param file the media file
     * @param positionNanos the position of the frame, in nanoseconds
     * @return the frame shown at that position, at the video's own size
     * @throws NativeMediaSystemException if the media cannot be opened or decoded there
     */
    public static BufferedImage grab(Path file, long positionNanos) throws NativeMediaSystemException {
        return grab(file, positionNanos, 0, 0);
    }

    /**
     * The frame of the local file {@code file} at {@code positionNanos}, scaled as
     * {@link #grab(long, int, int)} scales it; opens the media, grabs and closes it.
     *
     * @param file the media file
     * @param positionNanos the position of the frame, in nanoseconds
     * @param width the width of the image; 0 to derive it from the height (or the video)
     * @param height the height of the image; 0 to derive it from the width (or the video)
     * @return the frame shown at that position
     * @throws NativeMediaSystemException if the media cannot be opened or decoded there
     * @throws IllegalArgumentException if {@code width} or {@code height} is negative
     */
    public static BufferedImage grab(Path file, long positionNanos, int width, int height)
            throws NativeMediaSystemException {
        try (FrameGrabber grabber = new FrameGrabber(file)) {
            return grabber.grab(positionNanos, width, height);
        }
    }

    /**
     * The frame of {@code uri} at {@code positionNanos}, scaled as {@link #grab(long, int, int)}
     * scales it; opens the media, grabs and closes it.
     *
     * @param uri the media, as a URI
     * @param positionNanos the position of the frame, in nanoseconds
     * @param width the width of the image; 0 to derive it from the height (or the video)
     * @param height the height of the image; 0 to derive it from the width (or the video)
     * @return the frame shown at that position
     * @throws NativeMediaSystemException if the media cannot be opened or decoded there
     * @throws IllegalArgumentException if {@code width} or {@code height} is negative
     */
    public static BufferedImage grab(String uri, long positionNanos, int width, int height)
            throws NativeMediaSystemException {
        try (FrameGrabber grabber = new FrameGrabber(uri)) {
            return grabber.grab(positionNanos, width, height);
        }
    }

    /**
     * The frame at {@code positionNanos} at the video's own size (with non-square pixels, the
     * width is scaled so that the picture keeps its shape).
     *
     * @param positionNanos the position of the frame, in nanoseconds
     * @return the frame shown at that position, at the video's own size
     * @throws NativeMediaSystemException if the media cannot be decoded there or not in time
     * @throws IllegalStateException if the grabber is closed
     */
    public BufferedImage grab(long positionNanos) throws NativeMediaSystemException {
        return grab(positionNanos, 0, 0);
    }

    /**
     * The frame at {@code positionNanos}, scaled to {@code width} x {@code height}; with one of
     * them 0, that one follows from the other and the picture's aspect ratio; with both 0, the
     * video's own size.
     *
     * @param positionNanos the position of the frame, in nanoseconds
     * @param width the width of the image; 0 to derive it from the height (or the video)
     * @param height the height of the image; 0 to derive it from the width (or the video)
     * @return the frame shown at that position
     * @throws NativeMediaSystemException if the media cannot be decoded there or not in time
     * @throws IllegalArgumentException if {@code width} or {@code height} is negative
     * @throws IllegalStateException if the grabber is closed
     */
    public synchronized BufferedImage grab(long positionNanos, int width, int height)
            throws NativeMediaSystemException {
        if (width < 0 || height < 0) {
            throw new IllegalArgumentException("negative size: " + width + "x" + height);
        }
        int[] size = new int[2];
        int[] pixels = grab(openHandle(), positionNanos, width, height, size);
        if (pixels == null) {
            throw new NativeMediaSystemException("no frame at " + positionNanos + " ns");
        }
        return image(pixels, size[0], size[1]);
    }

    /**
     * The media's duration in nanoseconds, or -1 when it is not known.
     *
     * @return the duration in nanoseconds, or -1 when unknown
     * @throws IllegalStateException if the grabber is closed
     */
    public synchronized long getDuration() {
        return duration(openHandle());
    }

    /** Frees the pipeline; idempotent. Waits for a grab that is running on another thread. */
    @Override
    public synchronized void close() {
        if (handle != null) {
            close(handle);
            handle = null;
        }
    }

    /* The video decoder and its thread setting ("avdec_vp8 max-threads=4"), for diagnostics. */
    synchronized String videoDecoder() {
        return decoder(openHandle());
    }

    private ByteBuffer openHandle() {
        if (handle == null) {
            throw new IllegalStateException("frame grabber is closed");
        }
        return handle;
    }

    /* An int-RGB image over the pixels, without copying them again. */
    private static BufferedImage image(int[] pixels, int width, int height) {
        DirectColorModel model = new DirectColorModel(24, 0xff0000, 0x00ff00, 0x0000ff);
        SinglePixelPackedSampleModel layout = new SinglePixelPackedSampleModel(
                java.awt.image.DataBuffer.TYPE_INT, width, height, model.getMasks());
        WritableRaster raster = Raster.createWritableRaster(layout, new DataBufferInt(pixels, pixels.length), null);
        return new BufferedImage(model, raster, false, null);
    }

    private static native ByteBuffer open(String uri, long timeoutMillis) throws NativeMediaSystemException;

    private static native long duration(ByteBuffer handle);

    private static native int[] grab(ByteBuffer handle, long position, int width, int height, int[] size)
            throws NativeMediaSystemException;

    private static native String decoder(ByteBuffer handle);

    private static native void close(ByteBuffer handle);
}
