package corvane.video.impl.gstreamer.testing;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Predicate;

/**
 * Follows the log file a child program writes its own lines to ({@code jnm-play --log FILE}),
 * as those lines arrive. Nothing else writes to that file, so unlike the child's standard
 * output it holds whole lines only: no JVM warning or GStreamer print can land in the middle
 * of one. A line counts once its newline has been written.
 */
public final class AppLog implements AutoCloseable {
    private static final long POLL_MILLIS = 10;

    private final Path file;
    private final List<String> lines = new ArrayList<>();
    /** When each of {@code lines} was first seen (System.nanoTime). */
    private final List<Long> arrived = new ArrayList<>();
    private final java.io.ByteArrayOutputStream partial = new java.io.ByteArrayOutputStream();
    private long offset;
    private Thread follower;
    private volatile boolean closed;

    public AppLog(Path file) {
        this.file = file;
    }

    /** Reads the file in the background every few milliseconds, so arrival times are close to the writes. */
    public AppLog follow() {
        follower = new Thread(() -> {
            while (!closed) {
                poll();
                try {
                    Thread.sleep(POLL_MILLIS);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }, "app-log");
        follower.setDaemon(true);
        follower.start();
        return this;
    }

    public Path file() {
        return file;
    }

    /** Reads what was appended since the last call. */
    public synchronized void poll() {
        try (RandomAccessFile f = new RandomAccessFile(file.toFile(), "r")) {
            long length = f.length();
            if (length <= offset) {
                return;
            }
            byte[] bytes = new byte[(int) (length - offset)];
            f.seek(offset);
            f.readFully(bytes);
            offset = length;
            long now = System.nanoTime();
            for (byte b : bytes) {
                if (b == '\n') {
                    lines.add(new String(partial.toByteArray(), StandardCharsets.UTF_8));
                    arrived.add(now);
                    partial.reset();
                } else {
                    partial.write(b);
                }
            }
            notifyAll();
        } catch (java.io.FileNotFoundException e) {
            // not written yet
        } catch (IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
    }

    /** Every whole line so far. */
    public synchronized List<String> lines() {
        poll();
        return new ArrayList<>(lines);
    }

    /** Every whole line so far, each followed by a newline. */
    public String text() {
        StringBuilder b = new StringBuilder();
        for (String l : lines()) {
            b.append(l).append('\n');
        }
        return b.toString();
    }

    /** How many lines start with {@code prefix}. */
    public synchronized long count(String prefix) {
        poll();
        return lines.stream().filter(l -> l.startsWith(prefix)).count();
    }

    /** Waits until {@code count} lines start with {@code prefix}; false when {@code wait} ran out first. */
    public boolean await(String prefix, int count, Duration wait) throws InterruptedException {
        return awaitLines(all -> all.stream().filter(l -> l.startsWith(prefix)).count() >= count, wait);
    }

    /** Waits until the lines so far satisfy {@code condition}; false when {@code wait} ran out first. */
    public synchronized boolean awaitLines(Predicate<List<String>> condition, Duration wait)
            throws InterruptedException {
        long deadline = System.nanoTime() + wait.toNanos();
        while (true) {
            poll();
            if (condition.test(lines)) {
                return true;
            }
            long left = deadline - System.nanoTime();
            if (left <= 0) {
                return false;
            }
            wait(Math.max(1, Math.min(POLL_MILLIS, left / 1_000_000)));
        }
    }

    /** When the {@code n}th line (from 1) that starts with {@code prefix} arrived, or -1. */
    public synchronized long arrivalOf(String prefix, int n) {
        poll();
        int seen = 0;
        for (int i = 0; i < lines.size(); i++) {
            if (lines.get(i).startsWith(prefix) && ++seen == n) {
                return arrived.get(i);
            }
        }
        return -1;
    }

    /** The last line that starts with {@code prefix}, or null. */
    public synchronized String last(String prefix) {
        poll();
        String found = null;
        for (String l : lines) {
            if (l.startsWith(prefix)) {
                found = l;
            }
        }
        return found;
    }

    @Override
    public void close() {
        closed = true;
        if (follower != null) {
            follower.interrupt();
        }
    }
}
