package corvane.video.player;

/** Formats nanosecond times for people. */
final class Time {
    private Time() {}

    /** "1:02.345" style, or "--" when unknown (negative). */
    static String format(long nanos) {
        if (nanos < 0) {
            return "--";
        }
        long millis = nanos / 1_000_000;
        long minutes = millis / 60_000;
        double seconds = (millis % 60_000) / 1000.0;
        return minutes > 0 ? String.format("%d:%06.3f", minutes, seconds) : String.format("%.3f s", seconds);
    }
}
