package corvane.video.impl.gstreamer;

import java.awt.Component;
import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.locks.Lock;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.function.ToLongFunction;
import tev.media.NativeMediaSystemException;

/**
 * A media player around one GStreamer {@code playbin}.
 *
 * <pre>{@code
 * try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
 *     player.addListener(new PlayerListener() {
 *         public void endOfStream() { done.countDown(); }
 *     });
 *     player.open("file:///tmp/clip.mkv");
 *     player.start();
 *     done.await();
 * }
 * }</pre>
 *
 * <p>Choose the outputs (video, audio) before {@link #open(String)}. {@code open} starts the
 * player's main-loop thread, on which all of its {@link PlayerListener} events arrive.
 * {@link #close()} stops the pipeline, waits for the loop to end and frees everything; the
 * player cannot be used afterwards.
 *
 * <p>Control methods ({@link #start()}, {@link #pause()}, {@link #seek(long)},
 * {@link #rewind()}, {@link #frameStep(long)}, {@link #close()}) may be called from any thread:
 * the application's, a listener's, a {@link FrameListener}'s (GStreamer's video streaming
 * thread) or an {@link AudioSink}'s. Called from inside a listener or a frame or audio callback,
 * they never wait for the pipeline: they are handed to the player's loop thread and return at
 * once, and take effect in the order they were made. Queries ({@link #getPosition()},
 * {@link #getDuration()}) answer directly on the calling thread.
 */
public final class GstMediaDecodingPlayer implements AutoCloseable {
    /*
     * How long close() waits for the main loop to end. The loop ends as soon as the pipeline is
     * at NULL, which close() itself brings about, so this is a last resort against a pipeline
     * that hangs in GStreamer.
     */
    private static final long LOOP_END_TIMEOUT_MS = 60_000;

    /*
     * The native side holds this object only weakly and calls it from GStreamer's threads
     * until release; keeping every live player here makes that safe even when the user drops
     * the last reference without closing.
     */
    private static final Set<GstMediaDecodingPlayer> LIVE = ConcurrentHashMap.newKeySet();

    /*
     * Native calls run under the read lock, so that they may run concurrently and may re-enter
     * from callbacks; release takes the write lock, so no native call can use a freed handle.
     * Callers only ever try the read lock: it is unavailable only while release runs, when the
     * call has nothing left to act on, and a streaming thread must never wait for release
     * (release waits for the streaming threads to stop).
     */
    private final ReentrantReadWriteLock handleLock = new ReentrantReadWriteLock();
    private ByteBuffer handle;

    /* Guards openCalled, opened, loopThread and the closing decision. */
    private final Object stateMonitor = new Object();
    private boolean openCalled;
    private boolean opened;
    private volatile boolean closing;
    private Thread loopThread;

    private final PlayerEvents events = new PlayerEvents();
    private final FrameOutput frames = new FrameOutput();
    private final OverlayBinding overlay = new OverlayBinding(c -> withHandle(h -> setVideoSinkWindow(h, c)));
    private AudioSink audioSink;
    private volatile boolean videoOutputChosen;

    /** Creates a player; starts GStreamer first if needed. */
    public GstMediaDecodingPlayer() {
        GstVideoSystem.initialize();
        ByteBuffer h = init();
        if (h == null) {
            throw new IllegalStateException("the native player could not be created");
        }
        handle = h;
        LIVE.add(this);
    }

    /** Adds a listener; it hears every later event of this player, on the player's loop thread. */
    public void addListener(PlayerListener listener) {
        events.add(listener);
    }

    /** Removes a listener added before; events already being delivered may still reach it. */
    public void removeListener(PlayerListener listener) {
        events.remove(listener);
    }

    /**
     * Sends video to {@code listener} as raw frames, one call per frame (see
     * {@link FrameListener}). Call before {@link #open(String)}.
     */
    public void useFrameOutput(FrameListener listener) {
        useFrameOutput(listener, null);
    }

    /**
     * Frame output into arrays that {@code arrays} hands out, one per format, instead of arrays
     * the player allocates. An array whose length is not the format's
     * {@link VideoFormat#frameSize()}, or null, receives no frames (and the listener is not
     * called) until the next format. For tests and tools.
     */
    void useFrameOutput(FrameListener listener, Function<VideoFormat, byte[]> arrays) {
        Objects.requireNonNull(listener);
        beforeOpen("useFrameOutput");
        frames.use(listener, arrays);
        videoOutputChosen = true;
        withHandle(h -> configureVideoSink(h, false));
    }

    /**
     * Sends the decoded audio to {@code sink} instead of a device GStreamer picks. The player
     * takes the sink over and releases it when it closes, or when another sink replaces it.
     * Call before {@link #open(String)}.
     */
    public void setAudioSink(AudioSink sink) {
        Objects.requireNonNull(sink);
        beforeOpen("setAudioSink");
        sink.attachTo(this);
        AudioSink replaced;
        synchronized (stateMonitor) {
            replaced = audioSink;
            audioSink = sink;
        }
        ByteBuffer audioHandle = sink.handle();
        withHandle(h -> setAudioSink(h, audioHandle));
        if (replaced != null) {
            // playbin has let go of it, and it belongs to no one else: free it now.
            replaced.releaseNative();
        }
    }

    /**
     * Opens {@code uri} (anything {@code playbin} accepts, e.g. {@code file:///...}) and starts
     * the main-loop thread. The pipeline goes to READY; call {@link #start()} to play. Without
     * {@link #useFrameOutput} or {@link #useOverlayOutput} the video is decoded and discarded
     * (no window opens); the audio plays all the same.
     *
     * @throws NativeMediaSystemException if the playback engine cannot be prepared
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void open(String uri) throws NativeMediaSystemException {
        Objects.requireNonNull(uri);
        // Held throughout, so that close() sees either a player that never opened (and will not
        // now) or one whose loop thread runs: never a loop started on a released handle.
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            if (openCalled) {
                throw new IllegalStateException("a player opens one URI only");
            }
            openCalled = true;
            Lock read = handleLock.readLock();
            read.lock();
            try {
                if (handle == null) {
                    throw new IllegalStateException("player is closed");
                }
                if (!videoOutputChosen) {
                    discardVideo(handle);
                }
                open(handle, uri);
                opened = true;
                ByteBuffer h = handle;
                loopThread = new Thread(() -> runLoop(h), "gst-main-loop");
                loopThread.setDaemon(true);
                loopThread.start();
            } finally {
                read.unlock();
            }
        }
    }

    /** Plays (or resumes). */
    public void start() {
        control(GstMediaDecodingPlayer::start);
    }

    /** Pauses, keeping the position. */
    public void pause() {
        control(GstMediaDecodingPlayer::stop);
    }

    /**
     * Seeks to {@code positionNanos}: a flushing seek, paused or playing, that keeps the state.
     * It returns at once; the new position shows in {@link #getPosition()} once the pipeline
     * has carried the seek out. A negative position is taken as 0, and one past the end (when
     * the duration is known) as the end.
     */
    public void seek(long positionNanos) {
        control(h -> seek(h, clampPosition(h, positionNanos)));
    }

    /** Goes back to the start (a flushing seek to 0), paused or playing, also after the end. */
    public void rewind() {
        control(GstMediaDecodingPlayer::rewind);
    }

    /**
     * Steps {@code frames} video frames forward; meant for a paused player, which then shows
     * the frame it stepped to (one {@link FrameListener} call). Does nothing without video.
     *
     * @throws IllegalArgumentException if {@code frames} is less than 1
     */
    public void frameStep(long frames) {
        if (frames < 1) {
            throw new IllegalArgumentException("frame count must be at least 1: " + frames);
        }
        control(h -> frameStep(h, frames));
    }

    /** Position in nanoseconds, or -1 when unknown (not yet paused or playing, or closed). */
    public long getPosition() {
        return query(GstMediaDecodingPlayer::getPosition);
    }

    /** Duration in nanoseconds, or -1 when unknown (not yet paused or playing, or closed). */
    public long getDuration() {
        return query(GstMediaDecodingPlayer::getDuration);
    }

    /** The format of the frames delivered last, or null before the first. */
    public VideoFormat getVideoFormat() {
        return frames.format();
    }

    /**
     * The current frame as a {@link BufferedImage#TYPE_4BYTE_ABGR} image that shares the
     * player's frame array (see {@link VideoFormat#wrap(byte[])}): it changes as frames arrive,
     * and the same image serves every frame of one format. Null before the first format, and
     * while the format has no frame array. Drawing it from another thread while a frame is
     * being copied in may show parts of two frames; draw from {@link FrameListener} to avoid
     * that.
     */
    public BufferedImage getFrameImage() {
        return frames.image();
    }

    /** Whether {@link #close()} has been called. */
    public boolean isClosed() {
        return closing;
    }

    /**
     * Stops playback, waits for the main loop to end and frees the native player (and the
     * audio sink given to it). Idempotent. Called from a listener, a frame or audio callback
     * (of this player or another one), it returns at once and the player is freed on its loop
     * thread once the loop has ended.
     */
    @Override
    public void close() {
        Thread loop;
        boolean wasOpened;
        synchronized (stateMonitor) {
            if (closing) {
                return;
            }
            closing = true;
            loop = loopThread;
            wasOpened = opened;
        }
        overlay.forget();
        boolean fromCallback = Thread.currentThread() == loop || inCallback();
        if (wasOpened) {
            withHandle(GstMediaDecodingPlayer::shutdown);
        }
        if (loop != null) {
            if (fromCallback) {
                return; // released by the loop thread once the loop has ended
            }
            try {
                loop.join(LOOP_END_TIMEOUT_MS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            if (loop.isAlive()) {
                // Freeing the player under a running loop could crash the VM; leak instead.
                System.err.println("GstMediaDecodingPlayer: main loop did not end; native player not released");
                return;
            }
        }
        releaseNative(); // no-op when the loop thread has released it already
    }

    private void runLoop(ByteBuffer h) {
        try {
            gMainLoopRun(h);
        } finally {
            // The loop only ends once close() has brought the pipeline to NULL.
            if (closing) {
                releaseNative();
            }
        }
    }

    private void releaseNative() {
        Lock write = handleLock.writeLock();
        write.lock();
        AudioSink sink;
        try {
            if (handle == null) {
                return;
            }
            clear(handle);
            release(handle);
            handle = null;
            synchronized (stateMonitor) {
                sink = audioSink;
                audioSink = null;
            }
        } finally {
            write.unlock();
        }
        if (sink != null) {
            sink.releaseNative();
        }
        frames.clear();
        LIVE.remove(this);
    }

    private void beforeOpen(String what) {
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            if (openCalled) {
                throw new IllegalStateException(what + " must be called before open");
            }
        }
    }

    private void control(Consumer<ByteBuffer> action) {
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            if (!opened) {
                throw new IllegalStateException("player is not open");
            }
        }
        withHandle(action);
    }

    private static long clampPosition(ByteBuffer h, long positionNanos) {
        if (positionNanos <= 0) {
            return 0;
        }
        long duration = getDuration(h);
        return duration > 0 && positionNanos > duration ? duration : positionNanos;
    }

    private void withHandle(Consumer<ByteBuffer> action) {
        Lock read = handleLock.readLock();
        if (!read.tryLock()) {
            return; // being released
        }
        try {
            if (handle != null) {
                action.accept(handle);
            }
        } finally {
            read.unlock();
        }
    }

    private long query(ToLongFunction<ByteBuffer> action) {
        Lock read = handleLock.readLock();
        if (!read.tryLock()) {
            return -1; // being released
        }
        try {
            return handle == null ? -1 : action.applyAsLong(handle);
        } finally {
            read.unlock();
        }
    }

    // ---- overlay output ----

    /**
     * Shows the video inside {@code component} through GStreamer's X video sink
     * ({@code xvimagesink}), which draws straight into the component's native X window and
     * keeps the picture's aspect ratio. Call before {@link #open(String)}.
     *
     * <p>{@code component} must be heavyweight, a {@link java.awt.Canvas} for instance. It need
     * not be displayable yet: the window is bound now if it is, and otherwise as soon as the
     * component becomes displayable (also after {@code open}, and again whenever it is made
     * displayable anew). The sink follows the window when it is resized and redraws the current
     * picture when the window is exposed; a plain {@code Canvas} then clears itself to its
     * background, which hides a paused picture until playback goes on, while a Canvas whose
     * {@code update} and {@code paint} draw nothing keeps it.
     *
     * <p>Close the player, or move the video to another component with
     * {@link #setVideoWindow}, before the component's window goes away (before its frame is
     * disposed): the sink would otherwise go on drawing into a window that no longer exists,
     * and the X errors that causes reach AWT's error handler.
     *
     * <pre>{@code
     * Canvas canvas = new Canvas();
     * frame.add(canvas);
     * player.useOverlayOutput(canvas);
     * player.open(uri);
     * frame.setVisible(true);
     * player.start();
     * }</pre>
     *
     * @throws IllegalArgumentException if {@code component} is lightweight (a Swing component)
     */
    public void useOverlayOutput(Component component) {
        Objects.requireNonNull(component);
        OverlayBinding.requireHeavyweight(component);
        beforeOpen("useOverlayOutput");
        videoOutputChosen = true;
        withHandle(h -> configureVideoSink(h, true));
        setVideoWindow(component);
    }

    /**
     * Moves the overlay video to {@code component} (see {@link #useOverlayOutput}), at any time
     * before {@link #close()}; {@code null} stops following the current component, and the sink
     * keeps the window it has.
     *
     * @throws IllegalArgumentException if {@code component} is lightweight
     * @throws IllegalStateException if the player is closed
     */
    public void setVideoWindow(Component component) {
        if (component != null) {
            OverlayBinding.requireHeavyweight(component);
        }
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
        }
        overlay.follow(component);
    }

    /** The component the overlay video follows, or null. */
    public Component getVideoWindow() {
        return overlay.component();
    }

    // ---- callbacks from the native side ----

    void opened() {
        events.opened();
    }

    void started() {
        events.started();
    }

    void endOfStream() {
        events.endOfStream();
    }

    void error(String message) {
        events.error(message);
    }

    void durationAvailable(long durationNanos) {
        events.durationAvailable(durationNanos);
    }

    /* On the video streaming thread, at every new format; null means: drop the frames. */
    byte[] setVideoSize(int width, int height, int parNumerator, int parDenominator) {
        return frames.setVideoSize(width, height, parNumerator, parDenominator);
    }

    /* On the video streaming thread, once a frame is in the array. Allocates nothing. */
    void render() {
        frames.render();
    }

    // ---- native methods ----

    private native ByteBuffer init();

    static native void configureVideoSink(ByteBuffer handle, boolean overlay);

    /* Video to a sink that drops it: for a player with no video output chosen. */
    static native void discardVideo(ByteBuffer handle);

    static native void setVideoSinkWindow(ByteBuffer handle, Component component);

    static native void setAudioSink(ByteBuffer handle, ByteBuffer audioSinkHandle);

    static native void gMainLoopRun(ByteBuffer handle);

    static native void open(ByteBuffer handle, String uri) throws NativeMediaSystemException;

    static native void start(ByteBuffer handle);

    static native void stop(ByteBuffer handle);

    static native void close(ByteBuffer handle);

    /* close() for this class: the pipeline to NULL and the loop ended in every case. */
    static native void shutdown(ByteBuffer handle);

    /* Whether the calling thread is inside a call from the library into Java. */
    static native boolean inCallback();

    static native void seek(ByteBuffer handle, long position);

    static native void frameStep(ByteBuffer handle, long frames);

    static native void rewind(ByteBuffer handle);

    static native long getDuration(ByteBuffer handle);

    static native long getPosition(ByteBuffer handle);

    static native void clear(ByteBuffer handle);

    static native void release(ByteBuffer handle);
}
