package corvane.video.impl.gstreamer;

/**
 * Hears the spectrum of the audio being played (see
 * {@link GstMediaDecodingPlayer#setAudioSpectrumListener(AudioSpectrumListener, int, double, int)}),
 * on the player's loop thread, once an interval.
 */
@FunctionalInterface
public interface AudioSpectrumListener {
    /**
     * One interval's spectrum: the bands divide 0 Hz to half the sample rate evenly.
     *
     * @param timestamp the interval's start in the stream, in seconds
     * @param duration the interval's length, in seconds
     * @param magnitudes each band's level in dB, from the threshold (or below: silence) up to 0
     * @param phases each band's phase, in radians
     */
    void spectrumDataUpdate(double timestamp, double duration, float[] magnitudes, float[] phases);
}
