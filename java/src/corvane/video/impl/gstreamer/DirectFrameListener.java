package corvane.video.impl.gstreamer;

/**
 * Receives every decoded frame of a player using direct frame output
 * ({@link GstMediaDecodingPlayer#useDirectFrameOutput(DirectFrameListener)}), without any copy.
 *
 * <p>Called on GStreamer's video streaming thread, once per frame shown; decoding of later
 * frames may go on meanwhile, but the frame's memory stays the decoder's until the call
 * returns. <b>The frame and its plane buffers are valid only during the call</b>: the memory
 * they view is handed back to the decoder when the call returns, and reading a plane buffer
 * kept past it reads memory that is reused or freed (and can crash the JVM). Use
 * {@link DirectFrame#copy()} for a frame that must be kept.
 *
 * <p>As with {@link FrameListener}, frames on the clock ({@link FrameMode#CLOCKED}, the default)
 * that are late are dropped and counted by {@link GstMediaDecodingPlayer#getDroppedFrames()};
 * with {@link FrameMode#EVERY_FRAME} every frame arrives and none is dropped.
 */
@FunctionalInterface
public interface DirectFrameListener {
    /**
     * A new frame, valid until this method returns.
     *
     * @param frame the frame; the same object may be passed again for later frames
     */
    void frame(DirectFrame frame);
}
