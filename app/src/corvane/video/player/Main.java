package corvane.video.player;

import corvane.video.impl.gstreamer.GstVideoSystem;
import java.awt.GraphicsEnvironment;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** jnm-play: a media player on the jnm-gstreamer library. */
public final class Main {
    private Main() {}

    public static void main(String[] args) throws Exception {
        Console console = Console.system();
        Options options;
        try {
            options = Options.parse(Arrays.asList(args));
        } catch (Options.UsageException e) {
            console.message("jnm-play: " + e.getMessage() + " (see jnm-play --help)");
            System.exit(2);
            return;
        }
        if (options.log != null) {
            try {
                console.logTo(new PrintStream(new FileOutputStream(options.log), false, StandardCharsets.UTF_8));
            } catch (IOException e) {
                console.message("jnm-play: cannot write log " + options.log + ": " + e.getMessage());
                System.exit(2);
                return;
            }
        }
        if (options.help) {
            System.out.println(Options.USAGE);
            return;
        }
        if (options.version) {
            System.out.println("jnm-play " + GstVideoSystem.getVersion());
            return;
        }
        List<String> uris = new ArrayList<>();
        for (String m : options.media) {
            uris.add(MediaUris.toUri(m));
        }
        int code;
        if (options.snapshot != null) {
            code = Snapshot.take(options, uris.get(0), console);
        } else if (options.headless || GraphicsEnvironment.isHeadless()) {
            if (options.overlay) {
                console.message("jnm-play: no display: --overlay needs one (DISPLAY is not set)");
                System.exit(2);
            }
            if (uris.isEmpty()) {
                console.message("jnm-play: no file or URI given, and no display for a window (see jnm-play --help)");
                System.exit(2);
            }
            code = HeadlessPlayback.run(options, uris, console);
        } else {
            if (!displayUsable()) {
                console.message("jnm-play: no display: use --headless (cannot open DISPLAY "
                        + System.getenv("DISPLAY") + ")");
                System.exit(2);
            }
            code = WindowPlayback.run(options, uris, console);
        }
        System.exit(code);
    }

    /* DISPLAY is set: AWT connects to the X server now, and throws when it cannot. */
    private static boolean displayUsable() {
        try {
            return GraphicsEnvironment.getLocalGraphicsEnvironment().getScreenDevices().length > 0;
        } catch (java.awt.AWTError | java.awt.HeadlessException | InternalError | UnsatisfiedLinkError e) {
            return false;
        }
    }

    /** Tells the user that a stream cannot be decoded, and which package would decode it. */
    static void warnMissing(Console console, String description) {
        String hint = CodecHints.packageFor(description);
        String text = "jnm-play: warning: cannot decode " + description + (hint != null ? " (install " + hint + ")" : "");
        if (console != null) {
            console.message(text);
        } else {
            System.err.println(text);
        }
    }

    /** Reports a media that cannot be played; returns the exit status for it. */
    static int fail(Console console, String uri, String message) {
        console.message("jnm-play: cannot play " + uri + ": " + message);
        return 1;
    }
}
