package corvane.video.impl.gstreamer.testing;

import java.io.PrintStream;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The line protocol between a child JVM and its test. The child brackets an action with
 * {@link #begin} and {@link #end}, so that the test can check exactly what the library printed
 * during it (also text without a line end), and reports measurements with {@link #report}.
 * Standard output of the child carries both, in order: the library flushes its diagnostics.
 */
public final class ChildReport {
    private static final String BEGIN = "@@begin ";
    private static final String END = "@@end ";
    private static final String VALUE = "@@value ";

    private ChildReport() {}

    // ---- child side ----

    public static void begin(String name) {
        PrintStream out = System.out;
        out.print(BEGIN + name + "\n");
        out.flush();
    }

    public static void end(String name) {
        PrintStream out = System.out;
        out.print(END + name + "\n");
        out.flush();
    }

    public static void report(String key, Object value) {
        PrintStream out = System.out;
        out.print("\n" + VALUE + key + " " + value + "\n");
        out.flush();
    }

    // ---- test side ----

    /** What was printed between begin(name) and end(name), or null when they are missing. */
    public static String segment(String out, String name) {
        String open = BEGIN + name + "\n";
        int from = out.indexOf(open);
        if (from < 0) {
            return null;
        }
        from += open.length();
        int to = out.indexOf(END + name + "\n", from);
        return to < 0 ? null : out.substring(from, to);
    }

    /** The last value reported under {@code key}, or null. */
    public static String value(String out, String key) {
        Matcher m = Pattern.compile("^" + Pattern.quote(VALUE + key) + " (.*)$", Pattern.MULTILINE).matcher(out);
        String last = null;
        while (m.find()) {
            last = m.group(1);
        }
        return last;
    }

    public static double number(String out, String key) {
        String v = value(out, key);
        return v == null ? Double.NaN : Double.parseDouble(v);
    }
}
