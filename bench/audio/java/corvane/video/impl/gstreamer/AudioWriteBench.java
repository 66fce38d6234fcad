package corvane.video.impl.gstreamer;

import java.util.Locale;

/**
 * Prints the time per JnmAudioSink write of a 10 ms stereo 16-bit segment at 44.1 kHz, through
 * the real native write path into an AudioSink whose audioWrite does nothing, next to the time
 * of a plain memcpy of the same bytes.
 */
public final class AudioWriteBench {
    private static final int RATE = 44100;
    private static final int BYTES_PER_FRAME = 4; // 16-bit stereo
    private static final int SEGMENT = RATE / 100 * BYTES_PER_FRAME; // 10 ms: 1764 bytes
    private static final int CALLS = 20_000;
    private static final int ROUNDS = 9;

    private AudioWriteBench() {}

    /** Takes every byte and plays nothing. */
    private static final class NullSink extends AudioSink {
        @Override
        protected boolean audioOpen(int sampleRate, int bytesPerFrame, int channels, boolean bigEndian,
                                    int bufferSize) {
            return true;
        }

        @Override
        protected int audioWrite(byte[] data) {
            return data.length;
        }

        @Override
        protected int audioDelay() {
            return 0;
        }

        @Override
        protected void audioReset() {}

        @Override
        protected boolean audioClose() {
            return true;
        }
    }

    private static native double[] run(java.nio.ByteBuffer handle, int bytes, int calls, int rounds);

    public static void main(String[] args) {
        NullSink sink = new NullSink(); // loads libjnmgst and starts GStreamer
        System.loadLibrary("jnmaudiobench");
        double[] r;
        try {
            r = run(sink.handle(), SEGMENT, CALLS, ROUNDS);
        } finally {
            sink.close();
        }
        long expected = (long) SEGMENT * CALLS * (ROUNDS + 1);
        if (r == null || (long) r[2] != expected) {
            System.err.println("audio write benchmark failed: the sink consumed "
                    + (r == null ? "nothing" : (long) r[2] + " of " + expected + " bytes"));
            System.exit(1);
        }
        System.out.println("== audio: JnmAudioSink write of a 10 ms segment ==");
        System.out.printf(Locale.ROOT, "segment          %d bytes (16-bit stereo, %d Hz)%n", SEGMENT, RATE);
        System.out.printf(Locale.ROOT, "write path       %8.3f us per call  (native thread, cached env, new byte[], copy, audioWrite)%n",
                r[0] / 1000);
        System.out.printf(Locale.ROOT, "memcpy           %8.3f us per call%n", r[1] / 1000);
        System.out.printf(Locale.ROOT, "ratio            %8.1f x memcpy%n", r[0] / r[1]);
        System.out.printf(Locale.ROOT, "share of 10 ms   %8.4f %%%n", r[0] / 10_000_000 * 100);
        System.out.printf(Locale.ROOT, "(median of %d rounds of %d calls each)%n", ROUNDS, CALLS);
    }
}
