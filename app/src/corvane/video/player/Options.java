package corvane.video.player;

import java.util.ArrayList;
import java.util.List;

/** Command-line options of jnm-play. */
final class Options {
    /** The window's keys: key, what it does. */
    static final String[][] KEY_LIST = {
        {"space", "play / pause"},
        {"left / right", "seek 5 s back / forward"},
        {".", "one frame forward (pauses)"},
        {",", "one frame back (pauses)"},
        {"up / down", "volume up / down"},
        {"m", "mute / unmute"},
        {"[ / ]", "slower / faster (0.25x to 4x)"},
        {"Home", "back to the start"},
        {"n / p", "next / previous item"},
        {"a", "next audio track"},
        {"j / v", "next subtitle track (then off) / subtitles on, off"},
        {"i", "media information"},
        {"F8", "playlist panel"},
        {"s", "screenshot to the Pictures folder"},
        {"l", "A-B loop: set A, set B, clear"},
        {"wheel", "volume (picture), seek (seek bar)"},
        {"f, double-click", "full screen (Esc leaves it)"},
        {"ctrl+O", "open files (File > Open)"},
        {"ctrl+V", "add copied files or addresses"},
        {"F1, h", "show / hide this list"},
        {"q", "quit (closing the window quits too)"},
    };

    /** The key list as lines of text. */
    static String keys(String indent) {
        StringBuilder b = new StringBuilder();
        for (String[] k : KEY_LIST) {
            if (b.length() > 0) {
                b.append('\n');
            }
            b.append(String.format("%s%-16s %s", indent, k[0], k[1]));
        }
        return b.toString();
    }

    static final String KEYS = keys("  ");

    static final String USAGE = String.join("\n",
            "usage: jnm-play [options] [FILE-OR-URI ...]",
            "",
            "Plays media files or any URI that GStreamer's playbin accepts (file:, http:, ...).",
            "A plain path is turned into a file: URI. Several of them form a playlist, played",
            "one after another; in the window, File > Open and dropping files add to it.",
            "",
            "options:",
            "  --headless        play without a window, printing events and a summary for each",
            "                    item (the default when DISPLAY is not set)",
            "  --progress        with --headless: print the position once a second on standard",
            "                    error even when it is not a terminal",
            "  --loop            start the playlist again after its last item",
            "  --overlay         in a window, draw the video through GStreamer's X video sink",
            "                    into the window (default: frames copied into Java and painted);",
            "                    without XVideo on the display it draws through ximagesink",
            "  --snapshot FILE   write the frame at --at as a PNG image and exit, without",
            "                    playing the media (no window is opened)",
            "  --at SECONDS      time of the snapshot (default: the middle of the media)",
            "  --log FILE        write every line that goes to standard output and standard",
            "                    error (events, keys, messages) to FILE as well, whole lines",
            "                    only: a channel nothing else (the JVM, GStreamer) writes to",
            "  --sub FILE        in the window, show the subtitle file FILE (SRT, WebVTT, ...)",
            "                    with the first media; .srt/.vtt files dropped on the window too",
            "  --no-resume       in the window, start each file from its beginning, and do not",
            "                    remember where files were left (see ~/.config/jnm-play)",
            "  --version         print the version of jnm-play and the library",
            "  --help            show this text",
            "",
            "keys in the window:",
            KEYS,
            "",
            "exit status: 0 when playback reached the end (or the window was closed),",
            "1 when a media could not be played or the snapshot not written,",
            "2 for a usage error or when there is no display to open the window on.");

    boolean headless;
    boolean overlay;
    boolean loop;
    boolean progress;
    String sub;
    boolean noResume;
    String snapshot;
    String log;
    Double at;
    final List<String> media = new ArrayList<>();
    boolean help;
    boolean version;

    /** Thrown for a command line that cannot be used. */
    static final class UsageException extends Exception {
        private static final long serialVersionUID = 1L;

        UsageException(String message) {
            super(message);
        }
    }

    static Options parse(List<String> args) throws UsageException {
        Options o = new Options();
        boolean optionsEnded = false;
        for (int i = 0; i < args.size(); i++) {
            String a = args.get(i);
            if (optionsEnded || !a.startsWith("-") || a.equals("-")) {
                o.media.add(a);
                continue;
            }
            switch (a) {
                case "--":
                    optionsEnded = true;
                    break;
                case "--help":
                case "-h":
                    o.help = true;
                    break;
                case "--version":
                    o.version = true;
                    break;
                case "--headless":
                    o.headless = true;
                    break;
                case "--overlay":
                    o.overlay = true;
                    break;
                case "--loop":
                    o.loop = true;
                    break;
                case "--progress":
                    o.progress = true;
                    break;
                case "--log":
                    o.log = value(args, ++i, a);
                    break;
                case "--sub":
                    o.sub = value(args, ++i, a);
                    break;
                case "--no-resume":
                    o.noResume = true;
                    break;
                case "--snapshot":
                    o.snapshot = value(args, ++i, a);
                    break;
                case "--at":
                    String v = value(args, ++i, a);
                    try {
                        o.at = Double.parseDouble(v);
                    } catch (NumberFormatException e) {
                        throw new UsageException("--at needs a number of seconds, not '" + v + "'");
                    }
                    if (o.at < 0 || o.at.isNaN() || o.at.isInfinite()) {
                        throw new UsageException("--at needs a time of 0 seconds or more");
                    }
                    break;
                default:
                    throw new UsageException("unknown option " + a);
            }
        }
        if (o.help || o.version) {
            return o;
        }
        if (o.at != null && o.snapshot == null) {
            throw new UsageException("--at goes with --snapshot");
        }
        if (o.snapshot != null) {
            if (o.media.size() != 1) {
                throw new UsageException("--snapshot takes one file or URI");
            }
            if (o.overlay || o.loop || o.progress) {
                throw new UsageException("--snapshot writes one frame and plays nothing: it does not go with "
                        + (o.overlay ? "--overlay" : o.loop ? "--loop" : "--progress"));
            }
        }
        if (o.overlay && o.headless) {
            throw new UsageException("--overlay does not go with --headless (the X video sink needs a window)");
        }
        if (o.progress && !o.headless) {
            throw new UsageException("--progress goes with --headless");
        }
        if (o.headless && o.media.isEmpty()) {
            throw new UsageException("no file or URI given");
        }
        if (o.sub != null && (o.headless || o.snapshot != null)) {
            throw new UsageException("--sub shows subtitles in the window: it does not go with "
                    + (o.headless ? "--headless" : "--snapshot"));
        }
        if (o.sub != null && o.media.isEmpty()) {
            throw new UsageException("--sub needs a media to show the subtitles with");
        }
        return o;
    }

    private static String value(List<String> args, int i, String option) throws UsageException {
        if (i >= args.size()) {
            throw new UsageException(option + " needs a value");
        }
        return args.get(i);
    }
}
