package corvane.video.impl.gstreamer;

import java.nio.ByteBuffer;

/**
 * Receives a player's decoded PCM audio. Subclass it to take the audio anywhere; hand an
 * instance to {@link GstMediaDecodingPlayer#setAudioSink(AudioSink)} before opening the player.
 *
 * <p>The callbacks run on GStreamer's threads (the audio ring-buffer thread, streaming threads,
 * and whichever thread changes the player's state or reads its clock), never concurrently with
 * each other for write, but {@link #audioDelay()} may come from any thread.
 */
public abstract class AudioSink implements AutoCloseable {
    private final Object lock = new Object();
    private ByteBuffer handle;
    private boolean attached;

    protected AudioSink() {
        GstVideoSystem.initialize();
        ByteBuffer h = init();
        if (h == null) {
            throw new IllegalStateException("the native audio sink could not be created");
        }
        handle = h;
    }

    /**
     * Prepares playback in the given format.
     *
     * @param sampleRate frames per second
     * @param bytesPerFrame bytes of one sample instant over all channels
     * @param channels channel count
     * @param bigEndian whether samples are big-endian
     * @param bufferSize total buffer size in bytes that GStreamer works with
     * @return true when ready to play
     */
    protected abstract boolean audioOpen(int sampleRate, int bytesPerFrame, int channels,
                                         boolean bigEndian, int bufferSize);

    /** Plays {@code data}; returns the number of bytes consumed. */
    protected abstract int audioWrite(byte[] data);

    /** Frames written but not yet heard. */
    protected abstract int audioDelay();

    /** Discards whatever is queued. */
    protected abstract void audioReset();

    /** Ends playback; returns true when closed. */
    protected abstract boolean audioClose();

    /** The handle for the player; null once released. */
    ByteBuffer handle() {
        synchronized (lock) {
            return handle;
        }
    }

    /** Marks the sink as owned by a player, which then releases it when it closes. */
    void attachTo(GstMediaDecodingPlayer player) {
        synchronized (lock) {
            if (handle == null) {
                throw new IllegalStateException("audio sink already released");
            }
            if (attached) {
                throw new IllegalStateException("audio sink already belongs to a player");
            }
            attached = true;
        }
    }

    /**
     * Frees the native sink. A sink given to a player is released by that player's close;
     * calling this on it before then is ignored.
     */
    @Override
    public void close() {
        synchronized (lock) {
            if (attached) {
                return;
            }
        }
        releaseNative();
    }

    void releaseNative() {
        ByteBuffer h;
        synchronized (lock) {
            h = handle;
            handle = null;
        }
        if (h != null) {
            release(h);
        }
    }

    private native ByteBuffer init();

    static native void release(ByteBuffer handle);
}
