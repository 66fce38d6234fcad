package corvane.video.impl.gstreamer.bench;

import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import java.io.IOException;
import java.io.PrintStream;
import java.lang.reflect.Field;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.TimeUnit;

/** What a section needs from the runner: settings, output, child processes and statistics. */
public final class BenchContext {
    private final Path workDir;
    private final PrintStream out;

    BenchContext(Path workDir, PrintStream out) {
        this.workDir = workDir;
        this.out = out;
    }

    /** Where sections keep generated media and other files between runs. */
    public Path workDir() {
        return workDir;
    }

    public PrintStream out() {
        return out;
    }

    /** A setting from system property {@code jnm.bench.<key>}, or {@code fallback}. */
    public int setting(String key, int fallback) {
        String v = System.getProperty("jnm.bench." + key);
        return v == null || v.isEmpty() ? fallback : Integer.parseInt(v.trim());
    }

    /** printf to the report. */
    public void line(String format, Object... args) {
        out.println(String.format(Locale.ROOT, format, args));
    }

    /** The native handle of a player, for the bench helpers that work on its sink. */
    public static ByteBuffer handle(GstMediaDecodingPlayer player) {
        try {
            Field f = GstMediaDecodingPlayer.class.getDeclaredField("handle");
            f.setAccessible(true);
            return (ByteBuffer) f.get(player);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    /** Loads the benchmarks' native helpers (libjnmbench.so, next to the bench jar's build). */
    public static void loadHelpers() {
        String dir = System.getProperty("jnm.bench.libdir");
        if (dir != null && !dir.isEmpty()) {
            System.load(Paths.get(dir, "libjnmbench.so").toAbsolutePath().toString());
        } else {
            System.loadLibrary("jnmbench");
        }
    }

    /** A command line that starts {@code main} in a JVM like this one (class path, library path). */
    public List<String> javaCommand(Class<?> main, String... args) {
        List<String> cmd = new ArrayList<>();
        cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        for (String key : new String[] {"java.library.path", "jnm.bench.libdir", "corvane.jnm.library"}) {
            String v = System.getProperty(key);
            if (v != null) {
                cmd.add("-D" + key + "=" + v);
            }
        }
        cmd.add("-cp");
        cmd.add(System.getProperty("java.class.path"));
        cmd.add(main.getName());
        cmd.addAll(Arrays.asList(args));
        return cmd;
    }

    /** How a child process ran: CPU seconds (user, system) and wall seconds, as rusage counts them. */
    public static final class Timed {
        public final double user;
        public final double system;
        public final double wall;
        public final int exit;
        public final String stdout;
        public final String stderr;

        Timed(double user, double system, double wall, int exit, String stdout, String stderr) {
            this.user = user;
            this.system = system;
            this.wall = wall;
            this.exit = exit;
            this.stdout = stdout;
            this.stderr = stderr;
        }

        public double cpu() {
            return user + system;
        }
    }

    /**
     * Runs {@code command} under GNU time and returns its resource use; the child's own
     * standard output and error are returned, not shown.
     */
    public Timed timed(List<String> command, long timeoutSeconds) throws IOException, InterruptedException {
        Path times = Files.createTempFile(workDir, "time", ".txt");
        Path so = Files.createTempFile(workDir, "out", ".txt");
        Path se = Files.createTempFile(workDir, "err", ".txt");
        List<String> cmd = new ArrayList<>(List.of("/usr/bin/time", "-o", times.toString(), "-f", "%U %S %e"));
        cmd.addAll(command);
        Process p = new ProcessBuilder(cmd).redirectOutput(so.toFile()).redirectError(se.toFile()).start();
        if (!p.waitFor(timeoutSeconds, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IOException("timed out after " + timeoutSeconds + " s: " + command);
        }
        String[] t = Files.readString(times, StandardCharsets.UTF_8).trim().split("\\s+");
        String[] last = Arrays.copyOfRange(t, t.length - 3, t.length); // after any "Command exited" line
        Timed r = new Timed(Double.parseDouble(last[0]), Double.parseDouble(last[1]), Double.parseDouble(last[2]),
                p.exitValue(), Files.readString(so, StandardCharsets.UTF_8), Files.readString(se, StandardCharsets.UTF_8));
        Files.deleteIfExists(times);
        Files.deleteIfExists(so);
        Files.deleteIfExists(se);
        return r;
    }

    /** Median of {@code values} (not modified). */
    public static double median(double[] values) {
        double[] v = values.clone();
        Arrays.sort(v);
        int n = v.length;
        return n == 0 ? Double.NaN : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    /** The {@code p}-th percentile (0..100) of {@code values}, nearest rank. */
    public static double percentile(double[] values, double p) {
        double[] v = values.clone();
        Arrays.sort(v);
        int i = (int) Math.ceil(p / 100.0 * v.length) - 1;
        return v[Math.max(0, Math.min(v.length - 1, i))];
    }

    public static double mean(double[] values) {
        double s = 0;
        for (double d : values) {
            s += d;
        }
        return s / values.length;
    }

    /** "ok" or "MISSED" for a target. */
    public static String verdict(boolean met) {
        return met ? "ok" : "MISSED";
    }
}
