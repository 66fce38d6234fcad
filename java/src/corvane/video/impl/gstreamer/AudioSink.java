package corvane.video.impl.gstreamer;

import java.nio.ByteBuffer;

/**
 * Receives a player's decoded PCM audio. Subclass it to take the audio anywhere (a file, an
 * analyser); {@link JavaSoundAudioSink} plays it through Java Sound. Hand an instance to
 * {@link GstMediaDecodingPlayer#setAudioSink(AudioSink)} before opening the player.
 *
 * <p>The audio is signed integer PCM of 16, 24 or 32 bits per sample, interleaved, in the byte
 * order that {@link #audioOpen} names. The callbacks run on GStreamer's threads:
 * {@link #audioWrite} on the sink's ring-buffer thread, one call at a time;
 * {@link #audioOpen} on the streaming thread that negotiates the format; {@link #audioDelay}
 * on whichever thread reads the audio clock, a Java thread inside a player call included; and
 * {@link #audioReset} and {@link #audioClose} on whichever thread pauses, flushes or closes
 * the player. {@code audioReset} may come while {@code audioWrite} blocks on another thread and
 * must make that write return soon. An exception thrown by a callback is printed and treated
 * as failure: not ready, nothing written (the segment is dropped), no delay.
 */
public abstract class AudioSink implements AutoCloseable {
    private final Object lock = new Object();
    private ByteBuffer handle;
    private boolean attached;

    /**
     * Creates the native half of the sink, starting the framework if needed.
     *
     * @throws IllegalStateException if the native sink cannot be created
     * @throws UnsatisfiedLinkError if the native library cannot be loaded
     */
    protected AudioSink() {
        GstVideoSystem.initialize();
        ByteBuffer h = init();
        if (h == null) {
            throw new IllegalStateException("the native audio sink could not be created");
        }
        handle = h;
    }

    /**
     * Prepares playback in the given format. Called again, with no {@link #audioClose} in
     * between, when the stream's format changes.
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

    /**
     * Plays {@code data}, a new array holding exactly the bytes to play. A real device blocks
     * here until it has room; GStreamer's audio clock follows how fast this consumes.
     *
     * @param data the PCM bytes, a whole number of frames
     * @return the number of bytes consumed. Fewer than offered: the rest is offered again at
     *     once (so 0 offers the same bytes again). Negative: the bytes are dropped.
     */
    protected abstract int audioWrite(byte[] data);

    /**
     * Tells how much of the written audio has not been heard yet.
     *
     * @return frames written but not yet heard; negative values count as 0
     */
    protected abstract int audioDelay();

    /** Discards whatever is queued, and makes a blocked {@link #audioWrite} return. */
    protected abstract void audioReset();

    /**
     * Ends playback when the player closes.
     *
     * @return true when closed
     */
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
