package corvane.video.impl.gstreamer;

/**
 * How a player paces the frames it hands to a {@link FrameListener} or
 * {@link DirectFrameListener}: see {@link GstMediaDecodingPlayer#setFrameMode(FrameMode)}.
 */
public enum FrameMode {
    /**
     * Frames on the clock, with the audio: each frame is delivered at its presentation time, and a
     * frame that is already late then (because the listener took longer than the frame period,
     * or the machine is busy) is <em>dropped</em>, never delivered, so that picture and sound stay
     * together. {@link GstMediaDecodingPlayer#getDroppedFrames()} counts the frames dropped. The
     * default.
     */
    CLOCKED,
    /**
     * Every frame, in order, as fast as it decodes and the listener takes it: no clock, no frame
     * is ever dropped, and a slow listener only slows the playback down. For processing (writing
     * each frame to a file, analysing it), not for watching: the audio is not decoded at all, so
     * an {@link AudioSink} receives nothing. The video decoder is chosen for speed: one that
     * decodes several frames at once on every processor the process may use, where GStreamer has
     * one (for VP8, libav's instead of libvpx's, about three times as fast at 1080p); it holds
     * more decoded frames in memory than the clocked mode's.
     */
    EVERY_FRAME
}
