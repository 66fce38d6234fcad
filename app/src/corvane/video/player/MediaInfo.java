package corvane.video.player;

import corvane.video.impl.gstreamer.Metadata;
import corvane.video.impl.gstreamer.TrackInfo;
import corvane.video.impl.gstreamer.VideoFormat;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Optional;
import java.util.OptionalLong;

/** The lines of the media information overlay ('i'): what the player knows about the media playing. */
final class MediaInfo {
    /* Tags shown by name, in this order, after the technical lines. */
    private static final String[][] TAGS = {
        {"title", "Title"}, {"artist", "Artist"}, {"album", "Album"}, {"genre", "Genre"},
        {"date", "Date"}, {"datetime", "Date"}, {"comment", "Comment"}, {"encoder", "Encoder"},
        {"language-code", "Language"},
    };

    private MediaInfo() {}

    /**
     * {@code format} is the shown frame's (null without video or in overlay output),
     * {@code frameNanos} the time between frames (or -1), {@code audio} the audio output's
     * format (or null).
     */
    static List<String> lines(String uri, Metadata tags, List<TrackInfo> tracks, VideoFormat format,
                              long frameNanos, String audio, long duration) {
        List<String> lines = new ArrayList<>();
        lines.add("File:      " + WindowPlayback.displayName(uri));
        lines.add("Format:    " + tags.containerFormat().orElse("unknown"));
        StringBuilder video = new StringBuilder(codec(tags.videoCodec(), tracks, TrackInfo.Type.VIDEO));
        if (format != null) {
            video.append(", ").append(format.width()).append('x').append(format.height());
            if (format.displayWidth() != format.width()) {
                video.append(" (shown ").append(format.displayWidth()).append('x').append(format.height()).append(')');
            }
        }
        if (frameNanos > 0) {
            video.append(String.format(Locale.ROOT, ", %.3f fps", 1e9 / frameNanos));
        }
        if (count(tracks, TrackInfo.Type.VIDEO) > 0 || format != null) {
            lines.add("Video:     " + video);
        }
        if (count(tracks, TrackInfo.Type.AUDIO) > 0 || audio != null) {
            lines.add("Audio:     " + codec(tags.audioCodec(), tracks, TrackInfo.Type.AUDIO)
                    + (audio != null ? ", " + audio : ""));
        }
        OptionalLong bitrate = tags.bitrate();
        long bps = bitrate.isPresent() ? bitrate.getAsLong() : fileBitrate(uri, duration);
        if (bps > 0) {
            lines.add(String.format(Locale.ROOT, "Bit rate:  %.0f kbit/s%s", bps / 1000.0,
                    bitrate.isPresent() ? "" : " (file size over duration)"));
        }
        lines.add("Duration:  " + (duration > 0 ? Time.format(duration) : "unknown"));
        lines.add("Tracks:    " + count(tracks, TrackInfo.Type.VIDEO) + " video, " + count(tracks, TrackInfo.Type.AUDIO)
                + " audio, " + count(tracks, TrackInfo.Type.SUBTITLE) + " subtitle");
        Map<String, String> all = tags.all();
        for (String[] t : TAGS) {
            String v = all.get(t[0]);
            if (v != null && !v.isBlank()) {
                lines.add(String.format("%-10s %s", t[1] + ":", v.length() > 80 ? v.substring(0, 77) + "..." : v));
            }
        }
        return lines;
    }

    /* The codec from the tags, else from the selected track of that type. */
    private static String codec(Optional<String> tag, List<TrackInfo> tracks, TrackInfo.Type type) {
        if (tag.isPresent()) {
            return tag.get();
        }
        for (TrackInfo t : tracks) {
            if (t.type() == type && t.selected() && t.codec().isPresent()) {
                return t.codec().get();
            }
        }
        return "unknown codec";
    }

    private static long count(List<TrackInfo> tracks, TrackInfo.Type type) {
        return tracks.stream().filter(t -> t.type() == type).count();
    }

    /* The average over the whole file, for a local file whose streams state no bit rate. */
    private static long fileBitrate(String uri, long duration) {
        Path file = MediaUris.localFile(uri);
        if (file == null || duration <= 0) {
            return -1;
        }
        try {
            return Math.round(Files.size(file) * 8 / (duration / 1e9));
        } catch (IOException e) {
            return -1;
        }
    }
}
