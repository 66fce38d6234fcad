package corvane.video.impl.gstreamer;

/**
 * Drives the real JnmAudioSink write path from a native thread into an AudioSink whose
 * audioWrite takes every byte and plays nothing (lives in this package to reach the handle).
 */
public final class AudioWriteProbe {
    private AudioWriteProbe() {}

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

    /**
     * Median nanoseconds per write and per memcpy of {@code bytes}, and the bytes consumed, over
     * {@code rounds} rounds of {@code calls} calls (after one warm-up round).
     */
    public static double[] measure(int bytes, int calls, int rounds) {
        NullSink sink = new NullSink(); // loads libjnmgst and starts GStreamer
        try {
            return run(sink.handle(), bytes, calls, rounds);
        } finally {
            sink.close();
        }
    }
}
