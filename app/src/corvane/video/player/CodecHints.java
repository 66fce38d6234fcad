package corvane.video.player;

import java.util.Locale;

/** The Debian package that brings the GStreamer plugin for a missing codec, where known. */
final class CodecHints {
    /* Matched in order against GStreamer's description of what is missing; the first match
     * wins, so the more specific names come first. */
    private static final String[][] TABLE = {
        {"transport stream", "gstreamer1.0-plugins-bad"},
        {"mpeg-2 system stream", "gstreamer1.0-plugins-bad"},
        {"program stream", "gstreamer1.0-plugins-bad"},
        {"h.264", "gstreamer1.0-libav"},
        {"h.265", "gstreamer1.0-libav"},
        {"hevc", "gstreamer1.0-libav"},
        {"aac", "gstreamer1.0-libav"},
        {"mpeg-4", "gstreamer1.0-libav"},
        {"divx", "gstreamer1.0-libav"},
        {"xvid", "gstreamer1.0-libav"},
        {"windows media", "gstreamer1.0-libav"},
        {"ac-3", "gstreamer1.0-libav"},
        {"dts", "gstreamer1.0-libav"},
        {"mpeg-2 video", "gstreamer1.0-libav"},
        {"mpeg-1 video", "gstreamer1.0-libav"},
        {"av1", "gstreamer1.0-plugins-bad"},
        {"asf", "gstreamer1.0-plugins-ugly"},
        {"mpeg-1 layer 3", "gstreamer1.0-plugins-good"},
        {"mp3", "gstreamer1.0-plugins-good"},
        {"vp8", "gstreamer1.0-plugins-good"},
        {"vp9", "gstreamer1.0-plugins-good"},
        {"flac", "gstreamer1.0-plugins-good"},
        {"matroska", "gstreamer1.0-plugins-good"},
        {"webm", "gstreamer1.0-plugins-good"},
        {"quicktime", "gstreamer1.0-plugins-good"},
        {"theora", "gstreamer1.0-plugins-base"},
        {"vorbis", "gstreamer1.0-plugins-base"},
        {"opus", "gstreamer1.0-plugins-base"},
        {"ogg", "gstreamer1.0-plugins-base"},
    };

    private CodecHints() {}

    /** The package name, or null when the description names nothing known. */
    static String packageFor(String description) {
        if (description == null) {
            return null;
        }
        String d = description.toLowerCase(Locale.ROOT);
        for (String[] row : TABLE) {
            if (d.contains(row[0])) {
                return row[1];
            }
        }
        return null;
    }
}
