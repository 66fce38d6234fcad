package corvane.video.player;

import corvane.video.impl.gstreamer.JavaSoundAudioSink;
import java.util.concurrent.atomic.AtomicLong;

/** Plays through Java Sound and remembers the format and how many bytes arrived. */
final class CountingAudioSink extends JavaSoundAudioSink {
    private final AtomicLong bytes = new AtomicLong();
    private volatile String format;

    @Override
    protected boolean audioOpen(int sampleRate, int bytesPerFrame, int channels, boolean bigEndian,
                                int bufferSize) {
        int bits = channels > 0 ? bytesPerFrame / channels * 8 : 0;
        format = String.format("%d Hz, %d channel%s, %d-bit %s-endian", sampleRate, channels,
                channels == 1 ? "" : "s", bits, bigEndian ? "big" : "little");
        return super.audioOpen(sampleRate, bytesPerFrame, channels, bigEndian, bufferSize);
    }

    @Override
    protected int audioWrite(byte[] data) {
        // Count what was consumed: the rest of a partial write is offered again.
        int consumed = super.audioWrite(data);
        if (consumed > 0) {
            bytes.addAndGet(consumed);
        }
        return consumed;
    }

    /** "44100 Hz, 2 channels, 16-bit little-endian", or null before any audio. */
    String format() {
        return format;
    }

    long bytes() {
        return bytes.get();
    }
}
