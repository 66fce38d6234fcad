package corvane.video.impl.gstreamer;

import java.util.Objects;
import java.util.Optional;

/**
 * A playback failure as a program can act on it: what kind of failure it is, a message that
 * names the cause and the file, address or output concerned, and the media it happened to.
 * {@link PlayerListener#error(PlayerError)} receives one per failure, right after
 * {@link PlayerListener#error(String)} received GStreamer's own text for it.
 *
 * <p>Messages read {@code "Cause: where"}, sometimes followed by a detail in parentheses, for
 * example {@code "No such file: /x/missing.mp4"}, {@code "Connection refused: 127.0.0.1:8080"},
 * {@code "No data for 15 s: example.org:80"} or {@code "No decoder: /x/a.mkv (H.264 (High
 * Profile) decoder)"}. They are meant for people; switch on {@link #kind()} in code.
 */
public final class PlayerError {
    /** What kind of failure it is. */
    public enum Kind {
        /** The file does not exist, or the server has no such resource (HTTP 404 or 410). */
        NOT_FOUND,
        /** The file may not be read, or the server refused access (HTTP 401, 403 or 407). */
        PERMISSION,
        /**
         * The media's format is not recognised, or a stream needs a decoder that no installed
         * GStreamer plugin provides (then {@link PlayerListener#missingCodec} named it first).
         */
        UNSUPPORTED_FORMAT,
        /**
         * The network failed: a connection refused, lost or timed out, a host not found, a
         * server error, too many redirects, or a stream that made no progress for the player's
         * {@linkplain GstMediaDecodingPlayer#setNetworkTimeout network timeout}.
         */
        NETWORK,
        /** The media is corrupt or could not be decoded or demultiplexed. */
        DECODE,
        /** An output (a video window or sink, an audio device or {@link AudioSink}) failed. */
        OUTPUT,
        /** Anything else. */
        OTHER
    }

    private static final Kind[] KINDS = Kind.values();

    private final Kind kind;
    private final String message;
    private final String uri;
    private final String gstreamerText;

    /**
     * Makes an error, as the player does; useful for tests of a program's own handling.
     *
     * @param kind what kind of failure it is
     * @param message what happened, naming the file, address or output
     * @param uri the media's URI, or null when there is none
     * @param gstreamerText GStreamer's own text, as {@link PlayerListener#error(String)} gets it
     */
    public PlayerError(Kind kind, String message, String uri, String gstreamerText) {
        this.kind = Objects.requireNonNull(kind, "kind");
        this.message = Objects.requireNonNull(message, "message");
        this.uri = uri;
        this.gstreamerText = Objects.requireNonNull(gstreamerText, "gstreamerText");
    }

    /* From the native side's ordinal; an unknown one is OTHER. */
    static PlayerError fromNative(int kind, String message, String uri, String gstreamerText) {
        Kind k = kind >= 0 && kind < KINDS.length ? KINDS[kind] : Kind.OTHER;
        return new PlayerError(k, message == null || message.isEmpty() ? gstreamerText : message, uri,
                gstreamerText);
    }

    /**
     * What kind of failure it is.
     *
     * @return the kind
     */
    public Kind kind() {
        return kind;
    }

    /**
     * What happened, naming the file, address or output concerned.
     *
     * @return the message, for example {@code "No such file: /x/missing.mp4"}
     */
    public String message() {
        return message;
    }

    /**
     * The media the failure happened to (for a playlist queued with
     * {@link GstMediaDecodingPlayer#setNext}, the item that was playing).
     *
     * @return its URI, or empty when the player had none
     */
    public Optional<String> uri() {
        return Optional.ofNullable(uri);
    }

    /**
     * GStreamer's own text for the failure: what {@link PlayerListener#error(String)} received.
     *
     * @return the text, for example {@code "Resource not found."}
     */
    public String gstreamerText() {
        return gstreamerText;
    }

    /**
     * The kind and the message.
     *
     * @return for example {@code "NOT_FOUND: No such file: /x/a.mkv"}
     */
    @Override
    public String toString() {
        return kind + ": " + message;
    }

    /**
     * Errors are equal when their kind, message, URI and GStreamer text are.
     *
     * @param other the object to compare with
     * @return whether it is an equal error
     */
    @Override
    public boolean equals(Object other) {
        if (!(other instanceof PlayerError)) {
            return false;
        }
        PlayerError e = (PlayerError) other;
        return kind == e.kind && message.equals(e.message) && Objects.equals(uri, e.uri)
                && gstreamerText.equals(e.gstreamerText);
    }

    /**
     * A hash of the kind, message, URI and GStreamer text.
     *
     * @return the hash
     */
    @Override
    public int hashCode() {
        return Objects.hash(kind, message, uri, gstreamerText);
    }
}
