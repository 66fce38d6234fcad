package corvane.video.player;

/** Formats nanosecond times for people. */
final class Time {
    private static final long HOUR_NANOS = 3_600_000_000_000L;

    private Time() {}

    /** "1:02.345" style, or "--" when unknown (negative): for events and summaries. */
    static String format(long nanos) {
        if (nanos < 0) {
            return "--";
        }
        long millis = nanos / 1_000_000;
        long minutes = millis / 60_000;
        double seconds = (millis % 60_000) / 1000.0;
        return minutes > 0 ? String.format("%d:%06.3f", minutes, seconds) : String.format("%.3f s", seconds);
    }

    /**
     * A clock reading, "m:ss", or "h:mm:ss" when {@code scaleNanos} (the duration the reading
     * is shown against) reaches an hour, so that elapsed and total times share one format;
     * "-:--" when unknown.
     */
    static String clock(long nanos, long scaleNanos) {
        boolean hours = scaleNanos >= HOUR_NANOS || nanos >= HOUR_NANOS;
        if (nanos < 0) {
            return hours ? "-:--:--" : "-:--";
        }
        long s = nanos / 1_000_000_000L;
        return hours ? String.format("%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60)
                : String.format("%d:%02d", s / 60, s % 60);
    }
}
