package corvane.video.impl.gstreamer;

import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.util.function.Function;

/**
 * The byte[] frame path: the array each frame is copied into, its format, and the listener that
 * hears of each frame. Both native calls, {@link #setVideoSize} and {@link #render}, run on the
 * video streaming thread.
 */
final class FrameOutput {
    /*
     * The array frames are copied into, with its format. The native side holds the array only
     * weakly, so this strong reference keeps it alive; a new format replaces both.
     */
    private volatile FrameTarget frameTarget;
    private volatile FrameListener frameListener;
    private volatile Function<VideoFormat, byte[]> frameArraySource;
    private volatile FrameMode mode = FrameMode.CLOCKED;
    /* The rate the native side told just before the size that makes the next format. */
    private volatile int fpsNumerator;
    private volatile int fpsDenominator = 1;

    void use(FrameListener listener, Function<VideoFormat, byte[]> arrays) {
        frameListener = listener;
        frameArraySource = arrays;
    }

    void mode(FrameMode mode) {
        this.mode = mode;
    }

    FrameMode mode() {
        return mode;
    }

    /* Applies the frame mode to the native player's current video sink and audio. */
    void applyMode(ByteBuffer handle) {
        applyFrameMode(handle, mode == FrameMode.EVERY_FRAME);
    }

    /* After a new video sink was made: it starts on the clock, and an overlay sink stays there. */
    void sinkReplaced(ByteBuffer handle) {
        applyMode(handle);
    }

    /* On the video streaming thread, right before setVideoSize. */
    void setFrameRate(int numerator, int denominator) {
        fpsNumerator = numerator;
        fpsDenominator = denominator;
    }

    VideoFormat format() {
        FrameTarget t = frameTarget;
        return t == null ? null : t.format;
    }

    BufferedImage image() {
        FrameTarget t = frameTarget;
        return t == null ? null : t.image();
    }

    void clear() {
        frameTarget = null;
    }

    /*
     * At every new format; null means: drop the frames. An Error (an array that cannot be
     * allocated, above all) escapes to the native side, which keeps no array; for an
     * OutOfMemoryError it ends playback with an error that says so, instead of playing on
     * without frames.
     */
    byte[] setVideoSize(int width, int height, int parNumerator, int parDenominator) {
        VideoFormat format = new VideoFormat(width, height, parNumerator, parDenominator, fpsNumerator,
                fpsDenominator);
        Function<VideoFormat, byte[]> source = frameArraySource;
        FrameTarget previous = frameTarget;
        if (source == null && previous != null && previous.pixels != null && previous.format.equals(format)) {
            // The same layout again (e.g. renegotiation): keep the array, and its image.
            if (previous.format.fpsNumerator() != format.fpsNumerator()
                    || previous.format.fpsDenominator() != format.fpsDenominator()) {
                frameTarget = new FrameTarget(format, previous.pixels);
            }
            return previous.pixels;
        }
        frameTarget = null; // the old array no longer fits
        byte[] pixels = null;
        try {
            if (source != null) {
                pixels = source.apply(format);
            } else if (format.frameSize() > 0) {
                pixels = new byte[format.frameSize()];
            }
        } catch (RuntimeException e) {
            PlayerEvents.report(e);
        }
        frameTarget = new FrameTarget(format, pixels);
        return pixels;
    }

    /* Once a frame is in the array. Allocates nothing. */
    void render(long presentationNanos) {
        FrameListener l = frameListener;
        FrameTarget t = frameTarget;
        if (l == null || t == null || t.pixels == null) {
            return;
        }
        try {
            l.frame(t.pixels, t.format, presentationNanos);
        } catch (RuntimeException | Error e) {
            PlayerEvents.report(e);
        }
    }

    static native void applyFrameMode(ByteBuffer handle, boolean everyFrame);

    /*
     * The video decoder of the media opened last and its thread setting ("avdec_vp8
     * max-threads=4"), or null before one was made: which one the frame mode chose.
     */
    static native String videoDecoder(ByteBuffer handle);

    /* Frames the player's video sink dropped for lateness; -1 without a video sink. */
    static native long droppedFrames(ByteBuffer handle);

    private static final class FrameTarget {
        final VideoFormat format;
        final byte[] pixels;
        private BufferedImage image;

        FrameTarget(VideoFormat format, byte[] pixels) {
            this.format = format;
            this.pixels = pixels;
        }

        synchronized BufferedImage image() {
            if (image == null && pixels != null && format.frameSize() > 0 && pixels.length == format.frameSize()) {
                image = format.wrap(pixels);
            }
            return image;
        }
    }
}
