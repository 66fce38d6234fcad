package corvane.video.player;

import corvane.video.impl.gstreamer.GstVideoSystem;
import java.awt.GraphicsEnvironment;
import java.util.Arrays;

/** jnm-play: a command-line media player on the jnm-gstreamer library. */
public final class Main {
    private Main() {}

    public static void main(String[] args) throws Exception {
        Options options;
        try {
            options = Options.parse(Arrays.asList(args));
        } catch (Options.UsageException e) {
            System.err.println("jnm-play: " + e.getMessage() + " (see jnm-play --help)");
            System.exit(2);
            return;
        }
        if (options.help) {
            System.out.println(Options.USAGE);
            return;
        }
        if (options.version) {
            System.out.println("jnm-play " + GstVideoSystem.getVersion());
            return;
        }
        String uri = MediaUris.toUri(options.media);
        if (options.overlay && (options.headless || options.snapshot != null)) {
            System.err.println("jnm-play: --overlay does not go with --headless or --snapshot"
                    + " (the X video sink hands no frames to Java)");
            System.exit(2);
        }
        boolean headless = options.headless || GraphicsEnvironment.isHeadless();
        if (options.overlay && headless) {
            System.err.println("jnm-play: --overlay needs a display (DISPLAY is not set)");
            System.exit(2);
        }
        int code = headless ? HeadlessPlayback.run(options, uri) : WindowPlayback.run(options, uri);
        if (code != 0) {
            System.exit(code);
        }
    }

    /** Tells the user that a stream cannot be decoded, and which package would decode it. */
    static void warnMissing(String description) {
        String hint = CodecHints.packageFor(description);
        System.err.println("jnm-play: warning: cannot decode " + description
                + (hint != null ? " (install " + hint + ")" : ""));
    }

    /** Reports a media that cannot be played; returns the exit status for it. */
    static int fail(String uri, String message) {
        System.err.println("jnm-play: cannot play " + uri + ": " + message);
        return 1;
    }
}
