package corvane.video.impl.gstreamer;

/**
 * Receives every decoded frame of a player using frame output.
 *
 * <p>Called on GStreamer's video streaming thread; decoding waits until it returns. The array
 * is the same for every frame of one format and is overwritten by the next frame, so copy what
 * must outlive the call.
 */
@FunctionalInterface
public interface FrameListener {
    /** A new frame is in {@code pixels}, laid out as {@link VideoFormat} describes. */
    void frame(byte[] pixels, VideoFormat format);
}
