package corvane.video.player;

import corvane.video.impl.gstreamer.JavaSoundAudioSink;
import java.util.concurrent.atomic.AtomicLong;

/** Plays through Java Sound and remembers the format and how many bytes arrived. */
final class CountingAudioSink extends JavaSoundAudioSink {
    private final AtomicLong bytes = new AtomicLong();
    private volatile String format;
    /* The tone report (see reportTones): on the audio thread only, after audioOpen. */
    private volatile Console tones;
    private int rate;
    private int frameBytes;
    private int sampleBytes;
    private long toneFrames;
    private long crossings;
    private boolean negative;

    @Override
    protected boolean audioOpen(int sampleRate, int bytesPerFrame, int channels, boolean bigEndian,
                                int bufferSize) {
        int bits = channels > 0 ? bytesPerFrame / channels * 8 : 0;
        format = String.format("%d Hz, %d channel%s, %d-bit %s-endian", sampleRate, channels,
                channels == 1 ? "" : "s", bits, bigEndian ? "big" : "little");
        rate = sampleRate;
        frameBytes = bytesPerFrame;
        // The sign bit of a little-endian sample (integer or float) is in its last byte.
        sampleBytes = bigEndian ? 1 : Math.max(1, channels > 0 ? bytesPerFrame / channels : 1);
        toneFrames = 0;
        crossings = 0;
        return super.audioOpen(sampleRate, bytesPerFrame, channels, bigEndian, bufferSize);
    }

    /**
     * Prints "audio: tone N Hz" about once a second of audio: the pitch of the first channel
     * as its sign changes count it, which is exact for the pure tones of test media. For
     * checking which audio track plays; off unless asked for.
     */
    void reportTones(Console console) {
        tones = console;
    }

    private void countTone(byte[] data, int length) {
        Console c = tones;
        if (c == null || frameBytes <= 0 || rate <= 0) {
            return;
        }
        for (int at = sampleBytes - 1; at < length; at += frameBytes) {
            boolean neg = data[at] < 0;
            if (neg != negative) {
                crossings++;
                negative = neg;
            }
            if (++toneFrames >= rate) {
                c.line("audio: tone " + Math.round(crossings / 2.0 * rate / toneFrames) + " Hz");
                toneFrames = 0;
                crossings = 0;
            }
        }
    }

    @Override
    protected int audioWrite(byte[] data) {
        // Count what was consumed: the rest of a partial write is offered again.
        int consumed = super.audioWrite(data);
        if (consumed > 0) {
            bytes.addAndGet(consumed);
            countTone(data, consumed);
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
