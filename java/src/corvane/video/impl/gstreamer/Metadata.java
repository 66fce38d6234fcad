package corvane.video.impl.gstreamer;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;
import java.util.OptionalLong;

/**
 * The tags a player's pipeline reported for the media it plays, merged over all its streams:
 * the container's own tags (title, artist...) take precedence, and each stream adds what the
 * container did not say (its codec, bitrate, language...). An immutable value; the player
 * makes a new one whenever the tags change (see {@link PlayerListener#metadataChanged}).
 *
 * <p>The named getters read the common tags; {@link #all()} has every tag by its GStreamer
 * name ({@code "title"}, {@code "video-codec"}, {@code "nominal-bitrate"}...) as text: strings
 * as they are, dates in ISO 8601, images as their type and size, other values in GStreamer's
 * serialisation, several values of one tag joined by {@code ", "}.
 */
public final class Metadata {
    /** No tags at all: what a player reports before any arrived. */
    public static final Metadata EMPTY = new Metadata(Map.of());

    private final Map<String, String> tags;

    Metadata(Map<String, String> tags) {
        this.tags = Collections.unmodifiableMap(new LinkedHashMap<>(tags));
    }

    /* From the native side's flat name, value, name, value... array. */
    static Metadata fromPairs(String[] pairs) {
        if (pairs == null || pairs.length < 2) {
            return EMPTY;
        }
        Map<String, String> map = new LinkedHashMap<>();
        for (int i = 0; i + 1 < pairs.length; i += 2) {
            map.put(pairs[i], pairs[i + 1]);
        }
        return new Metadata(map);
    }

    /**
     * The title ({@code title}).
     *
     * @return the title, if the media has one
     */
    public Optional<String> title() {
        return get("title");
    }

    /**
     * The artist ({@code artist}).
     *
     * @return the artist, if the media names one
     */
    public Optional<String> artist() {
        return get("artist");
    }

    /**
     * The album ({@code album}).
     *
     * @return the album, if the media names one
     */
    public Optional<String> album() {
        return get("album");
    }

    /**
     * The genre ({@code genre}).
     *
     * @return the genre, if the media names one
     */
    public Optional<String> genre() {
        return get("genre");
    }

    /**
     * The date of the recording or release: {@code datetime} (ISO 8601, as precise as the media
     * says), else {@code date} ({@code YYYY-MM-DD}).
     *
     * @return the date, if the media has one
     */
    public Optional<String> date() {
        Optional<String> dateTime = get("datetime");
        return dateTime.isPresent() ? dateTime : get("date");
    }

    /**
     * A comment ({@code comment}, else {@code extended-comment}).
     *
     * @return the comment, if the media has one
     */
    public Optional<String> comment() {
        Optional<String> comment = get("comment");
        return comment.isPresent() ? comment : get("extended-comment");
    }

    /**
     * The container format, e.g. {@code "Matroska"} ({@code container-format}).
     *
     * @return the container format, if known
     */
    public Optional<String> containerFormat() {
        return get("container-format");
    }

    /**
     * The video codec, e.g. {@code "Theora"} ({@code video-codec}).
     *
     * @return the video codec, if known
     */
    public Optional<String> videoCodec() {
        return get("video-codec");
    }

    /**
     * The audio codec, e.g. {@code "Vorbis"} ({@code audio-codec}).
     *
     * @return the audio codec, if known
     */
    public Optional<String> audioCodec() {
        return get("audio-codec");
    }

    /**
     * The bitrate in bits per second: {@code bitrate}, else {@code nominal-bitrate}; empty when
     * neither is known or is a number.
     *
     * @return the bitrate in bits per second, if known
     */
    public OptionalLong bitrate() {
        for (String name : new String[] {"bitrate", "nominal-bitrate"}) {
            String v = tags.get(name);
            if (v != null) {
                try {
                    return OptionalLong.of(Long.parseLong(v.trim()));
                } catch (NumberFormatException e) {
                    // not a plain number: try the next
                }
            }
        }
        return OptionalLong.empty();
    }

    /**
     * The tag {@code name} (a GStreamer tag name) as text, if reported.
     *
     * @param name the tag's GStreamer name
     * @return the tag's value, if present
     */
    public Optional<String> get(String name) {
        return Optional.ofNullable(tags.get(Objects.requireNonNull(name)));
    }

    /**
     * Every tag reported, by GStreamer name, in the order they came; unmodifiable.
     *
     * @return every tag, by name
     */
    public Map<String, String> all() {
        return tags;
    }

    /**
     * Whether no tag was reported.
     *
     * @return true when there is no tag at all
     */
    public boolean isEmpty() {
        return tags.isEmpty();
    }

    @Override
    public boolean equals(Object o) {
        return o instanceof Metadata && ((Metadata) o).tags.equals(tags);
    }

    @Override
    public int hashCode() {
        return tags.hashCode();
    }

    @Override
    public String toString() {
        return "Metadata" + tags;
    }
}
