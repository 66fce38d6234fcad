package corvane.video.impl.gstreamer;

/**
 * Receives every decoded frame of a player using frame output
 * ({@link GstMediaDecodingPlayer#useFrameOutput(FrameListener)}).
 *
 * <p>Called on GStreamer's video streaming thread; decoding waits until it returns, and the
 * next frame is copied into the array only then. The array is the same for every frame of one
 * format (a new format comes with a new array) and is overwritten by the next frame, so copy
 * what must outlive the call. Nothing is allocated per frame. A listener that wants the
 * frames' presentation times overrides {@link #frame(byte[], VideoFormat, long)} too.
 *
 * <p>To draw frames, view the array as an image that shares it, made once per array:
 *
 * <pre>{@code
 * player.useFrameOutput(new FrameListener() {
 *     private byte[] wrapped;
 *     private BufferedImage image;
 *
 *     public void frame(byte[] pixels, VideoFormat format) {
 *         if (pixels != wrapped) {
 *             image = format.wrap(pixels);   // no copy
 *             wrapped = pixels;
 *         }
 *         view.show(image);                  // draw before returning, or copy
 *     }
 * });
 * }</pre>
 *
 * <p>{@link GstMediaDecodingPlayer#getFrameImage()} gives the same kind of view from any thread.
 *
 * <p><b>Which frames arrive.</b> By default ({@link FrameMode#CLOCKED}) frames come on the
 * clock, and a frame that is late when its time comes is dropped, not delivered: a listener
 * slower than the frame period gets only some of the frames, and
 * {@link GstMediaDecodingPlayer#getDroppedFrames()} counts the others. With
 * {@link FrameMode#EVERY_FRAME} ({@link GstMediaDecodingPlayer#setFrameMode(FrameMode)}) every
 * frame arrives, in order, however long the listener takes, and none is ever dropped.
 * {@link VideoFormat#frameRate()} gives the stream's nominal rate.
 */
@FunctionalInterface
public interface FrameListener {
    /**
     * A new frame is in {@code pixels}, laid out as {@link VideoFormat} describes.
     *
     * @param pixels the frame
     * @param format the frame's format
     */
    void frame(byte[] pixels, VideoFormat format);

    /**
     * A new frame is in {@code pixels}, with its presentation time. This is the method the
     * player calls, once for each frame shown (the frame shown to preroll a paused player is
     * not delivered again when playback starts); it calls {@link #frame(byte[], VideoFormat)}
     * unless overridden. Allocates nothing.
     *
     * @param pixels the frame, laid out as {@code format} describes
     * @param format the frame's format
     * @param presentationNanos the frame's presentation time in nanoseconds, from its buffer
     *     (for a file, the time of the frame within it); -1 when the frame has none
     */
    default void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
        frame(pixels, format);
    }
}
