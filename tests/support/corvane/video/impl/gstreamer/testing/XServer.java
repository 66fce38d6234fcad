package corvane.video.impl.gstreamer.testing;

import static org.junit.jupiter.api.Assertions.fail;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Assumptions;

/**
 * A private X server with a working XVideo adaptor: Xvfb, and Xephyr in glamor mode nested in
 * it (plain Xvfb has the XVideo extension but no adaptor). Both servers choose free display
 * numbers themselves ({@code -displayfd}), so parallel runs cannot collide.
 *
 * <p>A machine without Xvfb or Xephyr skips the tests that need one, unless the environment
 * variable {@code CI} is set (or the property {@code jnm.require.x} is true): there they fail.
 */
public final class XServer implements AutoCloseable {
    public static final int WIDTH = 800;
    public static final int HEIGHT = 600;
    private static final long START_TIMEOUT_S = 30;

    private final List<Process> servers = new ArrayList<>();
    private final List<Path> logs = new ArrayList<>();
    private final Thread cleanup = new Thread(this::stopServers, "xserver-cleanup");
    private String display;
    private String plainDisplay;

    private XServer() {}

    /** Starts Xvfb and a nested Xephyr; the display to use is {@link #display()}. */
    public static XServer start() throws IOException, InterruptedException {
        for (String tool : new String[] {"Xvfb", "Xephyr"}) {
            if (!onPath(tool)) {
                String why = tool + " is not installed";
                if (System.getenv("CI") != null || Boolean.getBoolean("jnm.require.x")) {
                    fail(why + ", but X tests must run here (CI)");
                }
                Assumptions.abort(why + "; skipping X tests");
            }
        }
        XServer x = new XServer();
        Runtime.getRuntime().addShutdownHook(x.cleanup);
        try {
            String outer = x.launch(List.of("Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset",
                    "-screen", "0", "1280x800x24"), null);
            x.plainDisplay = outer;
            x.display = x.launch(List.of("Xephyr", "-displayfd", "1", "-nolisten", "tcp", "-noreset",
                    "-glamor", "-screen", WIDTH + "x" + HEIGHT), outer);
            x.checkXvAdaptor();
        } catch (IOException | RuntimeException | Error e) {
            x.close();
            throw e;
        }
        return x;
    }

    /** The display name (":N") of the Xephyr server, for DISPLAY. */
    public String display() {
        return display;
    }

    /**
     * The display name of the outer Xvfb server, which has the XVideo extension but no
     * adaptor: for tests of what happens without XVideo output.
     */
    public String plainDisplay() {
        return plainDisplay;
    }

    /**
     * Starts recording the top-level windows created on the display (with {@code xev}), or
     * returns null when {@code xev} (or {@code xlogo}, for the marker windows) is not installed.
     * It returns once xev sees events.
     */
    public TopLevelWatch watchTopLevels() throws IOException, InterruptedException {
        if (!onPath("xev") || !onPath("xlogo")) {
            return null;
        }
        Path log = Files.createTempFile("jnm-xev", ".log");
        logs.add(log);
        Process p = withoutSanitizer(new ProcessBuilder("xev", "-display", display, "-root", "-event", "substructure"))
                .redirectOutput(log.toFile()).redirectErrorStream(true).start();
        TopLevelWatch watch = new TopLevelWatch(p, log, display);
        watch.sync();
        return watch;
    }

    /** Top-level windows created while a watch ran. */
    public static final class TopLevelWatch {
        private static final Pattern CREATED = Pattern.compile(
                "CreateNotify event[^\\n]*\\n\\s*parent \\w+, window (\\w+), \\((-?\\d+),(-?\\d+)\\), width (\\d+), height (\\d+)");
        /* The marker window's size and place: no test's window has them. */
        private static final String MARKER = "17x13+3+5";
        private static final long SYNC_TIMEOUT_S = 60;
        private final Process process;
        private final Path log;
        private final String display;

        TopLevelWatch(Process process, Path log, String display) {
            this.process = process;
            this.log = log;
            this.display = display;
        }

        /*
         * Shows a marker window until xev has reported it: the server sends events in order, so
         * every window made before it has been reported too. Retried while xev is still connecting
         * (it reports nothing before it has selected its events).
         */
        void sync() throws IOException, InterruptedException {
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(SYNC_TIMEOUT_S);
            int before = markers();
            while (System.nanoTime() < deadline) {
                Process marker = withoutSanitizer(new ProcessBuilder("xlogo", "-display", display, "-geometry", MARKER))
                        .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
                long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(3);
                boolean seen = false;
                while (!seen && System.nanoTime() < until && process.isAlive()) {
                    Thread.sleep(20);
                    seen = markers() > before;
                }
                marker.destroy();
                if (!marker.waitFor(5, TimeUnit.SECONDS)) {
                    marker.destroyForcibly();
                }
                if (seen) {
                    return;
                }
                if (!process.isAlive()) {
                    throw new IOException("xev ended: " + read(log));
                }
            }
            throw new IOException("xev reported no marker window in " + SYNC_TIMEOUT_S + " s");
        }

        private int markers() {
            int n = 0;
            Matcher m = CREATED.matcher(read(log));
            while (m.find()) {
                if (geometry(m).equals(MARKER)) {
                    n++;
                }
            }
            return n;
        }

        private static String geometry(Matcher m) {
            return m.group(4) + "x" + m.group(5) + "+" + m.group(2) + "+" + m.group(3);
        }

        /** The windows created so far (markers left out), as "WIDTHxHEIGHT+X+Y". */
        public List<String> windows() {
            List<String> windows = new ArrayList<>();
            Matcher m = CREATED.matcher(read(log));
            while (m.find()) {
                if (!geometry(m).equals(MARKER)) {
                    windows.add(geometry(m));
                }
            }
            return windows;
        }

        /** Stops watching, once xev has reported everything made before; returns the windows created. */
        public List<String> stop() throws IOException, InterruptedException {
            try {
                sync();
            } finally {
                process.destroy();
                if (!process.waitFor(5, TimeUnit.SECONDS)) {
                    process.destroyForcibly();
                }
            }
            return windows();
        }
    }

    /**
     * {@code pb} without the sanitizer runtime that a sanitizer run preloads into the JVMs (and
     * so into every process they start): X servers and X tools are no part of what is tested,
     * and Xephyr's software renderer fails the sanitizer's own checks, taking the display down.
     */
    public static ProcessBuilder withoutSanitizer(ProcessBuilder pb) {
        for (String name : new String[] {"LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            pb.environment().remove(name);
        }
        return pb;
    }

    private String launch(List<String> command, String onDisplay) throws IOException, InterruptedException {
        Path log = Files.createTempFile("jnm-" + command.get(0), ".log");
        logs.add(log);
        ProcessBuilder pb = withoutSanitizer(new ProcessBuilder(command));
        if (onDisplay != null) {
            pb.environment().put("DISPLAY", onDisplay);
        } else {
            pb.environment().remove("DISPLAY");
        }
        pb.redirectError(log.toFile());
        Process p = pb.start();
        servers.add(p);
        // With -displayfd 1 the server writes its display number to standard output once it
        // accepts connections.
        CompletableFuture<String> number = new CompletableFuture<>();
        Thread reader = new Thread(() -> {
            BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.US_ASCII));
            try {
                number.complete(r.readLine());
                // Keep the pipe drained for the server's lifetime.
                while (r.read() >= 0) {
                    // discard
                }
            } catch (IOException e) {
                number.complete(null);
            }
        }, command.get(0) + "-stdout");
        reader.setDaemon(true);
        reader.start();
        String line;
        try {
            line = number.get(START_TIMEOUT_S, TimeUnit.SECONDS);
        } catch (ExecutionException | TimeoutException e) {
            line = null;
        }
        if (line == null || !line.trim().matches("\\d+")) {
            throw new IOException(command.get(0) + " did not start:\n" + read(log));
        }
        return ":" + line.trim();
    }

    private void checkXvAdaptor() throws IOException, InterruptedException {
        if (!onPath("xvinfo")) {
            return;
        }
        ProcessBuilder pb = withoutSanitizer(new ProcessBuilder("xvinfo", "-display", display)).redirectErrorStream(true);
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        p.waitFor(10, TimeUnit.SECONDS);
        if (!out.contains("Adaptor #0")) {
            throw new IOException("no XVideo adaptor on " + display + ":\n" + out);
        }
    }

    @Override
    public void close() {
        stopServers();
        try {
            Runtime.getRuntime().removeShutdownHook(cleanup);
        } catch (IllegalStateException alreadyShuttingDown) {
            // the hook is running or ran
        }
        for (Path log : logs) {
            try {
                Files.deleteIfExists(log);
            } catch (IOException ignored) {
                // a temp file
            }
        }
    }

    private synchronized void stopServers() {
        // Inner server first: it is a client of the outer one.
        for (int i = servers.size() - 1; i >= 0; i--) {
            Process p = servers.get(i);
            p.destroy();
            try {
                if (!p.waitFor(5, TimeUnit.SECONDS)) {
                    p.destroyForcibly();
                    p.waitFor(5, TimeUnit.SECONDS);
                }
            } catch (InterruptedException e) {
                p.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
        servers.clear();
    }

    private static boolean onPath(String tool) {
        String path = System.getenv("PATH");
        if (path == null) {
            return false;
        }
        for (String dir : path.split(File.pathSeparator)) {
            if (!dir.isEmpty() && Files.isExecutable(Path.of(dir, tool))) {
                return true;
            }
        }
        return false;
    }

    private static String read(Path p) {
        try {
            return Files.readString(p);
        } catch (IOException e) {
            return "(no log: " + e + ")";
        }
    }
}
