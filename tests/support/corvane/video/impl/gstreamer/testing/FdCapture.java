package corvane.video.impl.gstreamer.testing;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Captures what this process writes to file descriptors 1 and 2 while an action runs: the
 * library's diagnostics (puts, g_print, g_printerr) and the JVM's own -Xcheck:jni warnings.
 * Fails the test when a JNI warning shows up in the captured text.
 */
public final class FdCapture {
    static {
        System.loadLibrary("jnmtesthooks");
    }

    /** An action that may throw anything. */
    @FunctionalInterface
    public interface Action {
        void run() throws Exception;
    }

    /** What was written to standard output and standard error. */
    public static final class Output {
        public final String out;
        public final String err;

        Output(String out, String err) {
            this.out = out;
            this.err = err;
        }

        /** Lines of standard output equal to {@code line}. */
        public long countOutLines(String line) {
            return out.lines().filter(line::equals).count();
        }

        @Override
        public String toString() {
            return "--- stdout ---\n" + out + "--- stderr ---\n" + err;
        }
    }

    private FdCapture() {}

    private static native boolean begin(String outPath, String errPath);

    private static native void end();

    public static synchronized Output capture(Action action) throws Exception {
        Path out = Files.createTempFile("jnm-out", ".txt");
        Path err = Files.createTempFile("jnm-err", ".txt");
        System.out.flush();
        System.err.flush();
        assertTrue(begin(out.toString(), err.toString()), "could not redirect fds 1 and 2");
        Output result;
        try {
            action.run();
        } finally {
            System.out.flush();
            System.err.flush();
            end();
            result = new Output(read(out), read(err));
            Files.deleteIfExists(out);
            Files.deleteIfExists(err);
            // Keep the captured text in the test log too.
            System.out.print(result.out);
            System.err.print(result.err);
        }
        assertFalse(result.out.contains("WARNING in native method"), "JNI warning:\n" + result);
        assertFalse(result.err.contains("WARNING in native method"), "JNI warning:\n" + result);
        return result;
    }

    private static String read(Path p) {
        try {
            return new String(Files.readAllBytes(p), StandardCharsets.UTF_8);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
