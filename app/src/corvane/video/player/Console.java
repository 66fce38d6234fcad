package corvane.video.player;

import java.io.PrintStream;

/**
 * The application's text output: events and summaries on standard output, each on its own
 * line, and a progress line on standard error. On a terminal the progress line is rewritten in
 * place and cleared before anything else is printed, so that nothing is glued onto its end.
 */
final class Console {
    private final PrintStream out;
    private final PrintStream err;
    private final boolean terminal;
    private boolean progressShown;

    Console(PrintStream out, PrintStream err, boolean terminal) {
        this.out = out;
        this.err = err;
        this.terminal = terminal;
    }

    static Console system() {
        return new Console(System.out, System.err, System.console() != null);
    }

    boolean terminal() {
        return terminal;
    }

    /** A line on standard output. */
    synchronized void line(String text) {
        clearProgress();
        out.println(text);
        out.flush();
    }

    /** A message on standard error. */
    synchronized void message(String text) {
        clearProgress();
        err.println(text);
        err.flush();
    }

    /** The progress line: in place on a terminal, else as a line of its own. */
    synchronized void progress(String text) {
        if (terminal) {
            err.print("\r" + text + "\033[K");
            progressShown = true;
        } else {
            err.println(text);
        }
        err.flush();
    }

    synchronized void clearProgress() {
        if (progressShown) {
            err.print("\r\033[K");
            err.flush();
            progressShown = false;
        }
    }
}
