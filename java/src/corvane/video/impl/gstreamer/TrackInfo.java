package corvane.video.impl.gstreamer;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.Optional;

/**
 * One stream of the media a player plays: a video, audio or subtitle track, as the player
 * listed it (see {@link GstMediaDecodingPlayer#getTracks()}). An immutable value; pass it to
 * {@link GstMediaDecodingPlayer#selectTrack(TrackInfo)} to switch to it.
 */
public final class TrackInfo {
    /** The kind of a track. */
    public enum Type {
        /** Sound. */
        AUDIO,
        /** Pictures. */
        VIDEO,
        /** Text shown over the pictures, from the media or from a subtitle file. */
        SUBTITLE;

        /* playbin's numbering: video, audio, text. */
        int nativeCode() {
            return this == VIDEO ? 0 : this == AUDIO ? 1 : 2;
        }
    }

    private final Type type;
    private final int index;
    private final String language;
    private final String codec;
    private final boolean selected;

    TrackInfo(Type type, int index, String language, String codec, boolean selected) {
        this.type = Objects.requireNonNull(type);
        this.index = index;
        this.language = language == null || language.isEmpty() ? null : language;
        this.codec = codec == null || codec.isEmpty() ? null : codec;
        this.selected = selected;
    }

    /* From the native side's flat array: type, index, language, codec, "1" if selected. */
    static List<TrackInfo> fromFields(String[] fields) {
        if (fields == null) {
            return List.of();
        }
        List<TrackInfo> tracks = new ArrayList<>();
        for (int i = 0; i + 4 < fields.length; i += 5) {
            tracks.add(new TrackInfo(Type.valueOf(fields[i]), Integer.parseInt(fields[i + 1]), fields[i + 2],
                    fields[i + 3], "1".equals(fields[i + 4])));
        }
        return Collections.unmodifiableList(tracks);
    }

    /**
     * Audio, video or subtitle.
     *
     * @return whether this is a video, audio or subtitle track
     */
    public Type type() {
        return type;
    }

    /**
     * The track's number among the tracks of its type, from 0.
     *
     * @return the track's index among the tracks of its type, from 0
     */
    public int index() {
        return index;
    }

    /**
     * The language as the media names it (an ISO 639 code as a rule), if it says.
     *
     * @return the track's language, if the media gives one
     */
    public Optional<String> language() {
        return Optional.ofNullable(language);
    }

    /**
     * The codec's name as GStreamer reports it, e.g. {@code "Vorbis"}, if known.
     *
     * @return the track's codec, if known
     */
    public Optional<String> codec() {
        return Optional.ofNullable(codec);
    }

    /**
     * Whether this track is the one playing among its type (for subtitles: and subtitles are
     * enabled).
     *
     * @return true for the track that plays now
     */
    public boolean selected() {
        return selected;
    }

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof TrackInfo)) {
            return false;
        }
        TrackInfo t = (TrackInfo) o;
        return t.type == type && t.index == index && Objects.equals(t.language, language)
                && Objects.equals(t.codec, codec) && t.selected == selected;
    }

    @Override
    public int hashCode() {
        return Objects.hash(type, index, language, codec, selected);
    }

    @Override
    public String toString() {
        return type + "#" + index + (language != null ? " " + language : "") + (codec != null ? " " + codec : "")
                + (selected ? " (selected)" : "");
    }
}
