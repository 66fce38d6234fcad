package corvane.video.impl.gstreamer;

import java.nio.ByteBuffer;

/* The player's spectrum element and the listener its messages go to (src/jnm_decodingplayer_audiofx.cpp). */
final class AudioSpectrum {
    private final AudioSpectrumListener listener;

    AudioSpectrum(AudioSpectrumListener listener) {
        this.listener = listener;
    }

    boolean attachTo(ByteBuffer handle, int bands, double intervalSeconds, int threshold) {
        return create(handle, bands, Math.round(intervalSeconds * 1e9), threshold);
    }

    /* Native, on the player's loop thread. */
    void spectrum(double timestamp, double duration, float[] magnitudes, float[] phases) {
        try {
            listener.spectrumDataUpdate(timestamp, duration, magnitudes, phases);
        } catch (RuntimeException | Error e) {
            PlayerEvents.report(e);
        }
    }

    private native boolean create(ByteBuffer handle, int bands, long intervalNanos, int threshold);
}
