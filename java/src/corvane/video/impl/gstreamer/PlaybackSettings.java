package corvane.video.impl.gstreamer;

/**
 * The volume, mute, rate and position interval a player was given: kept here from before
 * {@code open}, handed to the pipeline at open and forwarded whenever they change afterwards.
 * Any thread may read and set them.
 */
final class PlaybackSettings {
    static final double MIN_RATE = 1.0 / 16;
    static final double MAX_RATE = 16;

    private volatile double volume = 1.0;
    private volatile boolean muted;
    private volatile double rate = 1.0;
    private volatile long positionIntervalMs = 250;

    double volume() {
        return volume;
    }

    void setVolume(double v) {
        if (!(v >= 0.0 && v <= 1.0)) {
            throw new IllegalArgumentException("volume must be within 0.0 to 1.0: " + v);
        }
        volume = v;
    }

    boolean muted() {
        return muted;
    }

    void setMuted(boolean m) {
        muted = m;
    }

    double rate() {
        return rate;
    }

    void setRate(double r) {
        double magnitude = Math.abs(r);
        if (!(magnitude >= MIN_RATE && magnitude <= MAX_RATE)) {
            throw new IllegalArgumentException(
                    "rate must be within " + MIN_RATE + " to " + MAX_RATE + ", forwards or backwards: " + r);
        }
        rate = r;
    }

    long positionIntervalMs() {
        return positionIntervalMs;
    }

    void setPositionIntervalMs(long millis) {
        if (millis < 0 || millis > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("interval must be 0 (off) or a positive number of ms: " + millis);
        }
        positionIntervalMs = millis;
    }
}
