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

    /**
     * The duration became known or changed: once after the media has prerolled (the first pause
     * or start after open) and again whenever it changes. When a parser revises its estimate
     * at once, only the settled figure is reported.
     */
    default void durationAvailable(long durationNanos) {}

    /** The player entered {@link PlayerState#PAUSED} (after {@link #stateChanged}). */
    default void paused() {}

    /**
     * The player's state changed from {@code from} to {@code to}; {@code to} is what
     * {@link GstMediaDecodingPlayer#getState()} then returns.
     */
    default void stateChanged(PlayerState from, PlayerState to) {}

    /**
     * A seek, rewind, stop or frame step has landed; {@code positionNanos} is the position it
     * landed on (-1 if the pipeline could not tell).
     */
    default void seekDone(long positionNanos) {}

    /**
     * The position while playing, every {@link GstMediaDecodingPlayer#setPositionInterval}
     * milliseconds (250 by default); not called while paused or stopped.
     */
    default void positionChanged(long positionNanos) {}
}
