package corvane.video.impl.gstreamer;

/**
 * Receives a player's events. All methods are called on a main-loop thread (the player's own
 * one, or with several players open at once possibly another player's), one at a time and in
 * the order the pipeline reported them. Keep them short: the next event waits.
 */
public interface PlayerListener {
    /** The media was opened: the pipeline is ready. Called once. */
    default void opened() {}

    /** Playback (re)started: called each time the pipeline enters PLAYING. */
    default void started() {}

    /** The end of the stream was reached; the player stays where it is until closed. */
    default void endOfStream() {}

    /**
     * The pipeline reported an error.
     *
     * @param message GStreamer's text for it
     */
    default void error(String message) {}

    /**
     * The duration became known or changed.
     *
     * @param durationNanos the media's duration in nanoseconds
     */
    default void durationAvailable(long durationNanos) {}

    /**
     * The media has a stream that cannot be decoded because no installed GStreamer plugin
     * handles it. Called once for each thing that is missing, before playback goes on with the
     * other streams; when no stream at all can be played, {@link #error(String)} follows, and
     * its text names what is missing too.
     *
     * @param description GStreamer's name for what is missing, for example
     *     {@code "H.264 (High Profile) decoder"}
     */
    default void missingCodec(String description) {}
}
