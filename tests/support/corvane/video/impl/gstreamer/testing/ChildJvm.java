package corvane.video.impl.gstreamer.testing;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/** Runs a main class in a separate JVM with the test classpath and -Xcheck:jni. */
public final class ChildJvm {
    /** How a child JVM ended. */
    public static final class Result {
        public final int exitCode;
        public final boolean timedOut;
        public final String out;
        public final String err;
        public final Duration elapsed;
        /** What the program wrote to its own log ({@link #runLogged}), or "" without one. */
        public final String log;

        Result(int exitCode, boolean timedOut, String out, String err, Duration elapsed) {
            this(exitCode, timedOut, out, err, elapsed, "");
        }

        Result(int exitCode, boolean timedOut, String out, String err, Duration elapsed, String log) {
            this.exitCode = exitCode;
            this.timedOut = timedOut;
            this.out = out;
            this.err = err;
            this.elapsed = elapsed;
            this.log = log;
        }

        Result withLog(String text) {
            return new Result(exitCode, timedOut, out, err, elapsed, text);
        }

        public boolean jniWarnings() {
            return out.contains("WARNING in native method") || err.contains("WARNING in native method");
        }

        @Override
        public String toString() {
            return "exit " + exitCode + (timedOut ? " (timed out)" : "") + " after " + elapsed.toMillis()
                    + " ms\n--- stdout ---\n" + out + "--- stderr ---\n" + err
                    + (log.isEmpty() ? "" : "--- log ---\n" + log);
        }
    }

    private ChildJvm() {}

    public static Result run(Class<?> main, Map<String, String> env, Duration timeout, String... args)
            throws IOException, InterruptedException {
        return run(main, env, List.of(), timeout, args);
    }

    /**
     * Runs a program that takes {@code --log FILE} (jnm-play) with a log file of its own
     * before {@code args}; the result's {@link Result#log} holds what it wrote there.
     */
    public static Result runLogged(Class<?> main, Map<String, String> env, Duration timeout, String... args)
            throws IOException, InterruptedException {
        Path log = Files.createTempFile("jnm-child-log", ".txt");
        try {
            String[] all = new String[args.length + 2];
            all[0] = "--log";
            all[1] = log.toString();
            System.arraycopy(args, 0, all, 2, args.length);
            Result r = run(main, env, List.of(), timeout, all);
            return r.withLog(new String(Files.readAllBytes(log), StandardCharsets.UTF_8));
        } finally {
            Files.deleteIfExists(log);
        }
    }

    public static Result run(Class<?> main, Map<String, String> env, List<String> jvmOptions,
                             Duration timeout, String... args) throws IOException, InterruptedException {
        return run(main, command(main, jvmOptions, args), env, timeout);
    }

    /**
     * Runs the child on one processor only (the first this JVM may use, by {@code taskset}):
     * its threads then take turns, as on a machine whose every core is busy, and a thread can be
     * held off at any point for a whole time slice.
     */
    public static Result runOnOneProcessor(Class<?> main, Map<String, String> env, Duration timeout,
                                           String... args) throws IOException, InterruptedException {
        String allowed = Files.readAllLines(Paths.get("/proc/self/status")).stream()
                .filter(l -> l.startsWith("Cpus_allowed_list:"))
                .map(l -> l.substring(l.indexOf(':') + 1).trim())
                .findFirst().orElseThrow(() -> new IOException("no Cpus_allowed_list in /proc/self/status"));
        String first = allowed.split("[,-]")[0];
        List<String> cmd = new ArrayList<>(List.of("taskset", "-c", first));
        cmd.addAll(command(main, List.of(), args));
        return run(main, cmd, env, timeout);
    }

    private static Result run(Class<?> main, List<String> cmd, Map<String, String> env, Duration timeout)
            throws IOException, InterruptedException {
        Path out = Files.createTempFile("jnm-child-out", ".txt");
        Path err = Files.createTempFile("jnm-child-err", ".txt");
        ProcessBuilder pb = new ProcessBuilder(cmd);
        env.forEach((k, v) -> {
            if (v == null) {
                pb.environment().remove(k);
            } else {
                pb.environment().put(k, v);
            }
        });
        pb.redirectOutput(out.toFile());
        pb.redirectError(err.toFile());
        long start = System.nanoTime();
        Process p = pb.start();
        boolean finished = p.waitFor(timeout.toMillis(), TimeUnit.MILLISECONDS);
        Duration elapsed = Duration.ofNanos(System.nanoTime() - start);
        if (!finished) {
            p.destroyForcibly();
            p.waitFor(10, TimeUnit.SECONDS);
        }
        Result r = new Result(finished ? p.exitValue() : -1, !finished,
                new String(Files.readAllBytes(out), StandardCharsets.UTF_8),
                new String(Files.readAllBytes(err), StandardCharsets.UTF_8), elapsed);
        Files.deleteIfExists(out);
        Files.deleteIfExists(err);
        saveSanitizerReport(main, r);
        return r;
    }

    /** The command line of a child JVM like this class starts, for a test that runs it itself. */
    public static List<String> command(Class<?> main, List<String> jvmOptions, String... args) {
        List<String> cmd = new ArrayList<>();
        cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Xcheck:jni");
        for (String key : new String[] {"java.library.path", "jnm.media.dir", "jnm.test.classpath",
                "jnm.source.dir"}) {
            String value = System.getProperty(key);
            if (value != null) {
                cmd.add("-D" + key + "=" + value);
            }
        }
        cmd.addAll(jvmOptions);
        cmd.add("-cp");
        cmd.add(System.getProperty("jnm.test.classpath"));
        cmd.add(main.getName());
        cmd.addAll(Arrays.asList(args));
        return cmd;
    }

    /*
     * Under a sanitizer build (scripts/test-asan.sh) a report in a child goes to its standard
     * error, which the test reads but the test runner does not see; a copy under
     * JNM_SANITIZER_REPORT fails the run whatever the test makes of the child's outcome.
     */
    private static void saveSanitizerReport(Class<?> main, Result r) throws IOException {
        String prefix = System.getenv("JNM_SANITIZER_REPORT");
        if (prefix == null || prefix.isEmpty()) {
            return;
        }
        String all = r.out + r.err;
        if (all.contains("runtime error:") || all.contains("ERROR: AddressSanitizer")
                || all.contains("ERROR: UndefinedBehaviorSanitizer")) {
            Path report = Paths.get(prefix + ".child." + main.getSimpleName() + "." + System.nanoTime());
            Files.write(report, ("child JVM " + main.getName() + ", " + r).getBytes(StandardCharsets.UTF_8));
        }
    }
}
