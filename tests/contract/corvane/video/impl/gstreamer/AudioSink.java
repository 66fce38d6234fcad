package corvane.video.impl.gstreamer;

import java.nio.ByteBuffer;

/**
 * An audio sink with exactly the natives and callbacks of the library's contract: it counts
 * what it is given and consumes everything at once.
 */
public class AudioSink {
    volatile int opens;
    volatile int closes;
    volatile int resets;
    volatile long bytes;
    volatile String format = "";
    private long bytesPerSecond;
    private long startNanos;
    private long paced;
    final ByteBuffer handle;

    public AudioSink() {
        handle = init();
    }

    native ByteBuffer init();

    native void release(ByteBuffer handle);

    boolean audioOpen(int rate, int bytesPerFrame, int channels, boolean bigEndian, int bufferSize) {
        opens++;
        bytesPerSecond = (long) rate * bytesPerFrame;
        startNanos = 0;
        format = rate + "/" + bytesPerFrame + "/" + channels + "/" + bigEndian + "/" + (bufferSize > 0);
        return true;
    }

    /* Consumes as a device would: in real time, so that the audio clock runs at its pace. */
    int audioWrite(byte[] data) {
        bytes += data.length;
        long now = System.nanoTime();
        if (startNanos == 0 || bytesPerSecond == 0) {
            startNanos = now;
            paced = 0;
        }
        paced += data.length;
        long due = startNanos + (bytesPerSecond == 0 ? 0 : paced * 1_000_000_000L / bytesPerSecond);
        if (due > now) {
            try {
                Thread.sleep((due - now) / 1_000_000, (int) ((due - now) % 1_000_000));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        return data.length;
    }

    int audioDelay() {
        return 0;
    }

    void audioReset() {
        resets++;
        startNanos = 0;
    }

    boolean audioClose() {
        closes++;
        return true;
    }
}
