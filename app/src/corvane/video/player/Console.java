package corvane.video.player;

import java.io.PrintStream;

/**
 * The application's text output: events and summaries on standard output, each on its own
 * line, and a progress line on standard error. On a terminal the progress line is rewritten in
 * place and cleared before anything else is printed, so that nothing is glued onto its end.
 *
 * <p>With a log ({@code --log FILE}) every line and message is written there as well, each in
 * one write. Standard output and standard error are shared with the JVM (its {@code -Xcheck:jni}
 * reports), GStreamer and the library, whose prints can land in the middle of a line; nothing
 * but this class writes to the log, so a program reading it sees whole lines only.
 */
final class Console {
    private final PrintStream out;
    private final PrintStream err;
    private final boolean terminal;
    private PrintStream log;
    private boolean progressShown;

    Console(PrintStream out, PrintStream err, boolean terminal) {
        this.out = out;
        this.err = err;
        this.terminal = terminal;
    }

    /** From now on every line and message goes to {@code log} too. */
    synchronized void logTo(PrintStream log) {
        this.log = log;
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
        log(text);
    }

    /** A message on standard error. */
    synchronized void message(String text) {
        clearProgress();
        err.println(text);
        err.flush();
        log(text);
    }

    private void log(String text) {
        if (log != null) {
            log.print(text + "\n");
            log.flush();
        }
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
