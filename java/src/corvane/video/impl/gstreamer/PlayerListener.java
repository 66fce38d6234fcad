package corvane.video.impl.gstreamer;

import java.util.List;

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

    /**
     * The pipeline reported an error: once per failure, with the text of the first error
     * message GStreamer posted for it (the copies it posts after that for the same cause are not
     * reported).
     *
     * {@link #error(PlayerError)} follows with the same failure, classified.
     *
     * @param message GStreamer's text for it
     */
    default void error(String message) {}

    /**
     * The pipeline reported an error: once per failure, right after {@link #error(String)}, with
     * its {@linkplain PlayerError#kind() kind}, a message that names the cause and the file,
     * address or output ({@code "No such file: /x/missing.mp4"}, {@code "Connection refused:
     * 127.0.0.1:8080"}) and the media's URI. A listener overrides whichever of the two it
     * wants; one that overrides both hears both. After an error no other event arrives until the
     * player leaves {@link PlayerState#ERROR} on the user's next request ({@link #stateChanged}
     * first).
     *
     * @param error the failure
     */
    default void error(PlayerError error) {}

    /**
     * The duration became known or changed: once after the media has prerolled (the first pause
     * or start after open) and again whenever it changes. When a parser revises its estimate
     * at once, only the settled figure is reported.
     *
     * @param durationNanos the media's duration in nanoseconds
     */
    default void durationAvailable(long durationNanos) {}

    /**
     * The media's tags changed: {@code metadata} is the whole merged set now (as
     * {@link GstMediaDecodingPlayer#getMetadata()} returns it). Tags that come within a
     * tenth of a second of each other (a burst from the pipeline) give one call.
     *
     * @param metadata every tag of the media so far
     */
    default void metadataChanged(Metadata metadata) {}

    /**
     * The track list changed: after the media prerolled, when streams appear or change, and when
     * a track is selected or subtitles are turned on or off. {@code tracks} is the whole list
     * (unmodifiable), as {@link GstMediaDecodingPlayer#getTracks()} returns it.
     *
     * @param tracks every track of the media
     */
    default void tracksChanged(List<TrackInfo> tracks) {}

    /**
     * The media given to {@link GstMediaDecodingPlayer#setNext(String)} started playing, in
     * place of the one before. Called from here, {@code setNext} queues the one after it.
     *
     * @param uri the media that started, as given to setNext
     */
    default void mediaChanged(String uri) {}

    /**
     * How full the network buffer is, 0 to 100, whenever that changes. Below 100 a player that
     * was playing holds itself paused, and plays on by itself when it reaches 100; not after an
     * {@link #error(String) error}, until the next request of the user's. A stream that makes no
     * progress for the {@linkplain GstMediaDecodingPlayer#setNetworkTimeout network timeout}
     * fails with a {@link PlayerError.Kind#NETWORK} error.
     *
     * @param percent how full the buffer is, 0 to 100
     */
    default void buffering(int percent) {}

    /** The player entered {@link PlayerState#PAUSED} (after {@link #stateChanged}). */
    default void paused() {}

    /**
     * The player's state changed from {@code from} to {@code to}; {@code to} is what
     * {@link GstMediaDecodingPlayer#getState()} then returns. It comes before the event that goes
     * with the same change: {@link #opened}, {@link #paused}, {@link #started},
     * {@link #endOfStream} or {@link #error}.
     *
     * @param from the state before
     * @param to the state now
     */
    default void stateChanged(PlayerState from, PlayerState to) {}

    /**
     * A seek, rewind, stop or frame step has landed; {@code positionNanos} is the position it
     * landed on (-1 if the pipeline could not tell).
     *
     * @param positionNanos the position landed on, in nanoseconds, or -1
     */
    default void seekDone(long positionNanos) {}

    /**
     * The pipeline refused a seek (a stream that cannot seek, for one); playback goes on where
     * it was, and no {@link #seekDone} follows for that seek.
     *
     * @param positionNanos the position that was asked for, in nanoseconds
     */
    default void seekFailed(long positionNanos) {}

    /**
     * The position while playing, every {@link GstMediaDecodingPlayer#setPositionInterval}
     * milliseconds (250 by default); not called while paused or stopped.
     *
     * @param positionNanos the current position in nanoseconds
     */
    default void positionChanged(long positionNanos) {}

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
