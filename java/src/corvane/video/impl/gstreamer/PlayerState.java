package corvane.video.impl.gstreamer;

/**
 * The state of a {@link GstMediaDecodingPlayer}, as {@link GstMediaDecodingPlayer#getState()}
 * reports it and {@link PlayerListener#stateChanged} announces it.
 */
public enum PlayerState {
    /** Created, not opened yet. */
    NEW,
    /** Opened: the media is being prepared; nothing has been shown or played yet. */
    OPENING,
    /** Paused with the media ready: the current frame is shown and the position stands. */
    PAUSED,
    /** Playing. */
    PLAYING,
    /**
     * At the end of the media, held paused there. It stays until the user starts, seeks, rewinds
     * or stops the player.
     */
    ENDED,
    /**
     * The pipeline reported an error (see {@link PlayerListener#error}). It stays until the user
     * asks the player for something and the pipeline then reports a state.
     */
    ERROR,
    /** Closed; the player cannot be used any more. */
    CLOSED
}
