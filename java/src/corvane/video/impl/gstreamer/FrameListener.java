package corvane.video.impl.gstreamer;

/**
 * Receives every decoded frame of a player using frame output
 * ({@link GstMediaDecodingPlayer#useFrameOutput(FrameListener)}).
 *
 * <p>Called on GStreamer's video streaming thread; decoding waits until it returns, and the
 * next frame is copied into the array only then. The array is the same for every frame of one
 * format (a new format comes with a new array) and is overwritten by the next frame, so copy
 * what must outlive the call. Nothing is allocated per frame.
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
 */
@FunctionalInterface
public interface FrameListener {
    /**
     * A new frame is in {@code pixels}, laid out as {@link VideoFormat} describes. Runs on
     * GStreamer's video streaming thread.
     *
     * @param pixels the frame array, reused for every frame of this format
     * @param format the frames' size and pixel aspect ratio
     */
    void frame(byte[] pixels, VideoFormat format);
}
