package corvane.video.impl.gstreamer.testing;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;

/**
 * Live GStreamer objects and messages by type, counted by GStreamer's leaks tracer (the JVM
 * must start with {@link #TRACER_ENV}), plus the thread and file descriptor counts of this process. For
 * child JVMs: the tracer's checkpoints are global, so one user per process.
 */
public final class LiveObjects {
    static {
        System.loadLibrary("jnmtesthooks");
    }

    /** Environment for a child JVM that uses this class. */
    public static final Map<String, String> TRACER_ENV =
            Map.of("GST_TRACERS", "leaks(filters=\"GstObject,GstMessage\")");

    private static final Map<String, Long> live = new TreeMap<>();
    private static boolean tracking;

    private LiveObjects() {}

    private static native boolean startTracking();

    private static native String checkpoint();

    private static native int playbinCycles(String uri, int cycles);

    private static native void stopUnusedThreads();

    /** Starts counting (GStreamer must be initialised); false without the leaks tracer. */
    public static synchronized boolean start() {
        if (!tracking) {
            tracking = startTracking();
        }
        return tracking;
    }

    /** Objects created minus objects destroyed since {@link #start}, by type name; 0s left out. */
    public static synchronized Map<String, Long> live() {
        String text = checkpoint();
        if (text == null) {
            throw new IllegalStateException("GStreamer's leaks tracer is not active");
        }
        text.lines().forEach(line -> {
            String[] f = line.split(" ");
            live.merge(f[0], Long.parseLong(f[1]) - Long.parseLong(f[2]), Long::sum);
        });
        live.values().removeIf(v -> v == 0);
        return new TreeMap<>(live);
    }

    /** The live objects whose type name starts with {@code prefix}. */
    public static Map<String, Long> live(String prefix) {
        Map<String, Long> all = live();
        all.keySet().removeIf(k -> !k.startsWith(prefix));
        return all;
    }

    /** {@code after - before} for each type, 0s left out. */
    public static Map<String, Long> difference(Map<String, Long> after, Map<String, Long> before) {
        Map<String, Long> d = new TreeMap<>(after);
        before.forEach((k, v) -> d.merge(k, -v, Long::sum));
        d.values().removeIf(v -> v == 0);
        return d;
    }

    /**
     * A bare playbin with fake sinks opened on {@code uri}, played until PLAYING and closed,
     * {@code cycles} times, without the library. Returns the cycles that reached PLAYING.
     */
    public static int bareCycles(String uri, int cycles) {
        return playbinCycles(uri, cycles);
    }

    /** Threads of this process (Java and native), after GLib's idle pool threads ended. */
    public static int threads() {
        stopUnusedThreads();
        return count(Paths.get("/proc/self/task"));
    }

    /** The names of this process's threads (as the kernel keeps them) with their counts. */
    public static Map<String, Long> threadNames() {
        stopUnusedThreads();
        Map<String, Long> names = new TreeMap<>();
        try (Stream<Path> s = Files.list(Paths.get("/proc/self/task"))) {
            s.forEach(task -> {
                try {
                    names.merge(Files.readString(task.resolve("comm")).trim(), 1L, Long::sum);
                } catch (IOException e) {
                    // the thread ended meanwhile
                }
            });
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        return names;
    }

    /** Open file descriptors of this process. */
    public static int fileDescriptors() {
        return count(Paths.get("/proc/self/fd"));
    }

    private static int count(Path dir) {
        try (Stream<Path> s = Files.list(dir)) {
            return (int) s.count();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
