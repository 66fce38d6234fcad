package corvane.video.impl.gstreamer;

/**
 * Receives a player's events. All methods are called on the player's own main-loop thread (a
 * thread of each player's, whatever other players are open), one at a time and in the order the
 * pipeline reported them. Keep them short: the next event waits. A listener may call the
 * player's control methods, {@code close()} included: they return at once and take effect after
 * the listener has returned.
 */
public interface PlayerListener {
    /** The media was opened: the pipeline is ready. Called once. */
    default void opened() {}

    /** Playback (re)started: called each time the pipeline enters PLAYING. */
    default void started() {}

    /**
     * The end of the stream was reached; the player holds the pipeline paused at the end (no
     * more audio reaches an {@link AudioSink}) until it is rewound, seeks or is closed.
     */
    default void endOfStream() {}

    /** The pipeline reported an error; {@code message} is GStreamer's text. */
    default void error(String message) {}

    /** The duration became known or changed. */
    default void durationAvailable(long durationNanos) {}
}
