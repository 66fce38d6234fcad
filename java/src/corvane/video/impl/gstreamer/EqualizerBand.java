package corvane.video.impl.gstreamer;

import java.nio.ByteBuffer;
import java.util.function.Consumer;

/** One band of an {@link AudioEqualizer}: a centre frequency, a bandwidth and a gain. */
public final class EqualizerBand {
    private final int index;
    private final double centerFrequency;
    private final double bandwidth;
    private volatile double gain;
    private final Consumer<Consumer<ByteBuffer>> withHandle;

    EqualizerBand(int index, double centerFrequency, double bandwidth, double gain,
            Consumer<Consumer<ByteBuffer>> withHandle) {
        this.index = index;
        this.centerFrequency = centerFrequency;
        this.bandwidth = bandwidth;
        this.gain = gain;
        this.withHandle = withHandle;
    }

    /**
     * The centre frequency.
     *
     * @return the frequency in Hz
     */
    public double getCenterFrequency() {
        return centerFrequency;
    }

    /**
     * The width of the band.
     *
     * @return the bandwidth in Hz
     */
    public double getBandwidth() {
        return bandwidth;
    }

    /**
     * The gain set last (0 by default: the band passes unchanged).
     *
     * @return the gain in dB
     */
    public double getGain() {
        return gain;
    }

    /**
     * Sets the band's gain; it takes effect at once, also while playing, and may be set from any
     * thread. After the player closed it only changes what {@link #getGain()} answers.
     *
     * @param gainDb the gain in dB, {@link AudioEqualizer#MIN_GAIN} to {@link AudioEqualizer#MAX_GAIN}
     * @throws IllegalArgumentException if the gain is outside that range or NaN
     */
    public void setGain(double gainDb) {
        if (!(gainDb >= AudioEqualizer.MIN_GAIN && gainDb <= AudioEqualizer.MAX_GAIN)) {
            throw new IllegalArgumentException("gain must be " + AudioEqualizer.MIN_GAIN + " to "
                    + AudioEqualizer.MAX_GAIN + " dB: " + gainDb);
        }
        gain = gainDb;
        withHandle.accept(h -> AudioEqualizer.setGain(h, index, gainDb));
    }
}
