package corvane.video.impl.gstreamer;

import java.lang.reflect.Field;
import java.nio.ByteBuffer;
import java.nio.file.Path;

/** Test-only native hooks around the real JnmAudioSink (tests/native/jnm_audiohooks.cpp). */
final class AudioHooks {
    static {
        GstVideoSystem.initialize();
        System.loadLibrary("jnmtesthooks");
    }

    static final int WRITE = 0;
    static final int DELAY = 1;
    static final int CLOSE = 2;
    static final int RESET = 3;
    /** Prepares 16-bit big-endian stereo at 22050 Hz, 20 segments of 882 bytes. */
    static final int PREPARE = 4;

    private AudioHooks() {}

    /** A native thread that starts unattached and runs sink calls for the test. */
    static final class Worker implements AutoCloseable {
        private final long worker = workerStart();

        long threadId() {
            return workerThreadId(worker);
        }

        boolean attached() {
            return workerAttached(worker);
        }

        /** Result of the call; fails the test if it left a Java exception pending. */
        long call(AudioSink sink, int op, int length, boolean failAttach) {
            long[] r = workerCall(worker, sink.handle(), op, length, failAttach);
            if (r[1] != 0) {
                throw new AssertionError("a Java exception was left pending on the calling thread");
            }
            return r[0];
        }

        long call(AudioSink sink, int op) {
            return call(sink, op, 0, false);
        }

        @Override
        public void close() {
            workerStop(worker);
        }
    }

    /** The bytes a worker's WRITE hands to the sink. */
    static byte[] pattern(int length) {
        byte[] b = new byte[length];
        for (int i = 0; i < length; i++) {
            b[i] = (byte) (i * 7 + 3);
        }
        return b;
    }

    /** The sink's cached environments. */
    static final class Caches {
        final long writeThread;
        final long writeEnv;
        final long delayThread;
        final long delayEnv;

        Caches(long[] v) {
            writeThread = v[0];
            writeEnv = v[1];
            delayThread = v[2];
            delayEnv = v[3];
        }

        @Override
        public String toString() {
            return String.format("write(%x, %x) delay(%x, %x)", writeThread, writeEnv, delayThread, delayEnv);
        }
    }

    static Caches caches(AudioSink sink) {
        return new Caches(caches(sink.handle()));
    }

    static String playFile(AudioSink sink, Path au, long timeoutMs) {
        return playFile(sink.handle(), au.toString(), timeoutMs);
    }

    static long ringBufferBytes(AudioSink sink) {
        return ringBufferBytes(sink.handle());
    }

    /** Stops the player's playbin from converting audio on its way to the sink. */
    static void passThroughAudio(GstMediaDecodingPlayer player) {
        try {
            Field f = GstMediaDecodingPlayer.class.getDeclaredField("handle");
            f.setAccessible(true);
            passThroughAudio((ByteBuffer) f.get(player));
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }

    private static native long workerStart();

    private static native void workerStop(long worker);

    private static native long workerThreadId(long worker);

    private static native boolean workerAttached(long worker);

    private static native long[] workerCall(long worker, ByteBuffer handle, int op, int length,
                                            boolean failAttach);

    private static native long[] caches(ByteBuffer handle);

    private static native long ringBufferBytes(ByteBuffer handle);

    private static native void passThroughAudio(ByteBuffer playerHandle);

    private static native String playFile(ByteBuffer handle, String location, long timeoutMs);

    /** AudioSink.init run on {@code receiver}; returns its handle or null. */
    static native ByteBuffer initOn(Object receiver);

    /** Live JnmAudioSink instances, or -1 unless GST_TRACERS=leaks is set. */
    static native long liveSinks();
}
