package corvane.video.impl.gstreamer;

import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.function.Consumer;

/**
 * A 10-band equaliser in the player's audio path (GStreamer's {@code equalizer-10bands}), from
 * {@link GstMediaDecodingPlayer#getEqualizer()}. Its bands are fixed: centre frequencies from
 * about 29 Hz to 15 kHz, each an octave wide; their gains may be set at any time, from any
 * thread, while playing too.
 */
public final class AudioEqualizer {
    /** The lowest gain a band takes, in dB. */
    public static final double MIN_GAIN = -24;
    /** The highest gain a band takes, in dB. */
    public static final double MAX_GAIN = 12;

    private final List<EqualizerBand> bands;

    private AudioEqualizer(List<EqualizerBand> bands) {
        this.bands = Collections.unmodifiableList(bands);
    }

    /* Made for the player behind handle (before open), or null when GStreamer has no equaliser. */
    static AudioEqualizer create(ByteBuffer handle, Consumer<Consumer<ByteBuffer>> withHandle) {
        if (!create(handle)) {
            return null;
        }
        double[] values = bands(handle);
        if (values == null) {
            return null;
        }
        List<EqualizerBand> list = new ArrayList<>();
        for (int i = 0; i < values.length / 3; i++) {
            list.add(new EqualizerBand(i, values[3 * i], values[3 * i + 1], values[3 * i + 2], withHandle));
        }
        return new AudioEqualizer(list);
    }

    /**
     * The bands, from the lowest centre frequency up.
     *
     * @return the bands; the list cannot be changed
     */
    public List<EqualizerBand> getBands() {
        return bands;
    }

    private static native boolean create(ByteBuffer handle);

    private static native double[] bands(ByteBuffer handle);

    static native void setGain(ByteBuffer handle, int band, double gain);
}
