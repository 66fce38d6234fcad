package corvane.video.player;

import java.util.List;

/** Command-line options of jnm-play. */
final class Options {
    static final String USAGE = String.join("\n",
            "usage: jnm-play [options] FILE-OR-URI",
            "",
            "Plays a media file or any URI that GStreamer's playbin accepts (file:, http:, ...).",
            "A plain path is turned into a file: URI.",
            "",
            "options:",
            "  --headless        play without a window, printing progress, events and a summary",
            "                    (the default when there is no DISPLAY)",
            "  --overlay         in a window, draw the video through GStreamer's X video sink",
            "                    into the window (default: frames copied into Java and painted)",
            "  --snapshot FILE   write the frame shown at --at as a PNG image",
            "  --at SECONDS      time of the snapshot (default: the middle of the media)",
            "  --version         print the version of jnm-play and the library",
            "  --help            show this text",
            "",
            "keys in the window:",
            "  space  pause / resume        left / right  seek 5 s back / forward",
            "  .      step one frame (paused) Home        rewind to the start",
            "  q      quit (closing the window quits too)",
            "",
            "exit status: 0 when playback reached the end, 1 when the media could not be played,",
            "2 for a usage error.");

    boolean headless;
    boolean overlay;
    String snapshot;
    Double at;
    String media;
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
        for (int i = 0; i < args.size(); i++) {
            String a = args.get(i);
            switch (a) {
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
                    if (a.startsWith("--")) {
                        throw new UsageException("unknown option " + a);
                    }
                    if (o.media != null) {
                        throw new UsageException("give one file or URI, not several");
                    }
                    o.media = a;
            }
        }
        if (!o.help && !o.version && o.media == null) {
            throw new UsageException("no file or URI given");
        }
        if (o.at != null && o.snapshot == null) {
            throw new UsageException("--at goes with --snapshot");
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
