package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.Rectangle;
import java.util.Arrays;

/**
 * How long painting frames takes, kept when the system property {@code jnm.play.painttimes}
 * is set and printed on standard error when the player exits: one line per frame size and
 * picture size, with the median and the 90th percentile, and one per frame size for the
 * streaming thread's conversion (or copy) of each frame into its picture. For the benchmark and for people
 * who want to see it.
 */
final class PaintTimes {
    private static final int MAX = 100_000;

    private final java.util.Map<String, long[]> samples = new java.util.LinkedHashMap<>();
    private final java.util.Map<String, Integer> counts = new java.util.HashMap<>();

    static PaintTimes fromProperty() {
        return Boolean.getBoolean("jnm.play.painttimes") ? new PaintTimes() : null;
    }

    /** One paint of a frame of {@code format} into {@code picture}. */
    void add(VideoFormat format, Rectangle picture, long nanos) {
        record("paint: " + format.width() + "x" + format.height() + " to " + picture.width + "x" + picture.height,
                nanos);
    }

    /** One copy of a decoded frame of {@code format} into a picture. */
    void addCopy(VideoFormat format, long nanos) {
        record("copy: " + format.width() + "x" + format.height(), nanos);
    }

    private synchronized void record(String key, long nanos) {
        long[] s = samples.computeIfAbsent(key, k -> new long[1024]);
        int n = counts.getOrDefault(key, 0);
        if (n == s.length && n < MAX) {
            s = Arrays.copyOf(s, s.length * 2);
            samples.put(key, s);
        }
        if (n < s.length) {
            s[n] = nanos;
            counts.put(key, n + 1);
        }
    }

    synchronized String report() {
        StringBuilder b = new StringBuilder();
        for (java.util.Map.Entry<String, long[]> e : samples.entrySet()) {
            int n = counts.get(e.getKey());
            long[] s = Arrays.copyOf(e.getValue(), n);
            Arrays.sort(s);
            b.append(String.format(java.util.Locale.ROOT, "%s: %d times, median %.2f ms, p90 %.2f ms%n",
                    e.getKey(), n, s[n / 2] / 1e6, s[Math.min(n - 1, (int) (n * 0.9))] / 1e6));
        }
        return b.toString();
    }
}
