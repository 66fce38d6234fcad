package corvane.video.impl.gstreamer;

import java.awt.image.BufferedImage;
import java.nio.ByteBuffer;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.TimeUnit;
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
 * player's main-loop thread, on which {@link PlayerListener} events arrive. {@link #close()}
 * stops the pipeline, waits for the loop to end and frees everything; the player cannot be
 * used afterwards. Control methods may be called from any thread, listeners included.
 */
public final class GstMediaDecodingPlayer implements AutoCloseable {
    /** How long {@link #close()} waits for the main loop to end. */
    private static final long LOOP_END_TIMEOUT_MS = 10_000;

    /*
     * The native side holds this object only weakly and calls it from GStreamer's threads
     * until release; keeping every live player here makes that safe even when the user drops
     * the last reference without closing.
     */
    private static final Set<GstMediaDecodingPlayer> LIVE = ConcurrentHashMap.newKeySet();

    /*
     * Native calls run under the read lock, so that they may run concurrently and may re-enter
     * from callbacks; release takes the write lock, so no native call can use a freed handle.
     */
    private final ReentrantReadWriteLock handleLock = new ReentrantReadWriteLock();
    private ByteBuffer handle;

    private final Object stateMonitor = new Object();
    private boolean openCalled;
    private boolean opened;
    private volatile boolean closing;
    private Thread loopThread;

    private final List<PlayerListener> listeners = new CopyOnWriteArrayList<>();
    private AudioSink audioSink;

    /*
     * The array frames are copied into, with its format. The native side holds the array only
     * weakly, so this strong reference keeps it alive; a new format replaces both.
     */
    private volatile FrameTarget frameTarget;
    private volatile FrameListener frameListener;
    private volatile Function<VideoFormat, byte[]> frameArraySource;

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

    public void addListener(PlayerListener listener) {
        listeners.add(java.util.Objects.requireNonNull(listener));
    }

    public void removeListener(PlayerListener listener) {
        listeners.remove(listener);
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
        java.util.Objects.requireNonNull(listener);
        beforeOpen("useFrameOutput");
        frameListener = listener;
        frameArraySource = arrays;
        withHandle(h -> configureVideoSink(h, false));
    }

    /**
     * Sends the decoded audio to {@code sink} instead of a device GStreamer picks. The player
     * takes the sink over and releases it when it closes, or when another sink replaces it.
     * Call before {@link #open(String)}.
     */
    public void setAudioSink(AudioSink sink) {
        java.util.Objects.requireNonNull(sink);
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
     * the main-loop thread. The pipeline goes to READY; call {@link #start()} to play.
     *
     * @throws NativeMediaSystemException if the playback engine cannot be prepared
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void open(String uri) throws NativeMediaSystemException {
        java.util.Objects.requireNonNull(uri);
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            if (openCalled) {
                throw new IllegalStateException("a player opens one URI only");
            }
            openCalled = true;
        }
        Lock read = handleLock.readLock();
        read.lock();
        try {
            if (handle == null) {
                throw new IllegalStateException("player is closed");
            }
            open(handle, uri);
            synchronized (stateMonitor) {
                opened = true;
                ByteBuffer h = handle;
                loopThread = new Thread(() -> runLoop(h), "gst-main-loop");
                loopThread.setDaemon(true);
                loopThread.start();
            }
        } finally {
            read.unlock();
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
     * has carried the seek out. Values outside the media are handed to GStreamer as they are,
     * and nothing is reported back when GStreamer refuses one.
     */
    public void seek(long positionNanos) {
        control(h -> seek(h, positionNanos));
    }

    /** Goes back to the start (a flushing seek to 0), paused or playing, also after the end. */
    public void rewind() {
        control(GstMediaDecodingPlayer::rewind);
    }

    /**
     * Steps {@code frames} video frames forward; meant for a paused player, which then shows
     * the frame it stepped to (one {@link FrameListener} call). Does nothing without video.
     */
    public void frameStep(long frames) {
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
        FrameTarget t = frameTarget;
        return t == null ? null : t.format;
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
        FrameTarget t = frameTarget;
        return t == null ? null : t.image();
    }

    /** Whether {@link #close()} has been called. */
    public boolean isClosed() {
        return closing;
    }

    /**
     * Stops playback, waits for the main loop to end and frees the native player (and the
     * audio sink given to it). Idempotent. Called from a listener, it returns at once and the
     * player is freed when the loop has ended.
     */
    @Override
    public void close() {
        Thread loop;
        synchronized (stateMonitor) {
            if (closing) {
                return;
            }
            closing = true;
            loop = loopThread;
        }
        forgetVideoWindow();
        if (isOpened()) {
            withHandle(GstMediaDecodingPlayer::close);
        }
        if (loop != null) {
            if (Thread.currentThread() == loop) {
                return; // released by this thread once the loop has ended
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

    private boolean isOpened() {
        synchronized (stateMonitor) {
            return opened;
        }
    }

    private void runLoop(ByteBuffer h) {
        try {
            gMainLoopRun(h);
        } finally {
            boolean release;
            synchronized (stateMonitor) {
                release = closing;
            }
            // The loop only ends once the pipeline is NULL, which only close() does.
            if (release) {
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
        frameTarget = null;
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

    private void withHandle(Consumer<ByteBuffer> action) {
        Lock read = handleLock.readLock();
        read.lock();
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
        read.lock();
        try {
            return handle == null ? -1 : action.applyAsLong(handle);
        } finally {
            read.unlock();
        }
    }

    // ---- overlay output ----

    /*
     * The component whose native window the X video sink draws into, and the listener that
     * (re)binds that window whenever the component becomes displayable: AWT creates the window
     * only then, and creates a new one each time the component is made displayable again.
     */
    private final Object overlayMonitor = new Object();
    private java.awt.Component videoComponent;
    private final java.awt.event.HierarchyListener videoWindowBinder = event -> {
        if ((event.getChangeFlags() & java.awt.event.HierarchyEvent.DISPLAYABILITY_CHANGED) != 0
                && event.getComponent().isDisplayable()) {
            bindVideoWindow(event.getComponent());
        }
    };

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
    public void useOverlayOutput(java.awt.Component component) {
        java.util.Objects.requireNonNull(component);
        requireHeavyweight(component);
        beforeOpen("useOverlayOutput");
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
    public void setVideoWindow(java.awt.Component component) {
        if (component != null) {
            requireHeavyweight(component);
        }
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
        }
        java.awt.Component previous;
        synchronized (overlayMonitor) {
            previous = videoComponent;
            videoComponent = component;
        }
        moveBinder(previous, component);
        // A component that became displayable between these lines is bound twice; the sink
        // ignores a window it already draws into.
        if (component != null && component.isDisplayable()) {
            bindVideoWindow(component);
        }
    }

    /** The component the overlay video follows, or null. */
    public java.awt.Component getVideoWindow() {
        synchronized (overlayMonitor) {
            return videoComponent;
        }
    }

    private void bindVideoWindow(java.awt.Component component) {
        synchronized (overlayMonitor) {
            if (component != videoComponent) {
                return; // replaced meanwhile
            }
        }
        if (component.isLightweight()) {
            // Its window would be the window of its heavyweight container.
            System.err.println("GstMediaDecodingPlayer: lightweight component " + component.getClass().getName()
                    + " has no window of its own; video not shown in it");
            return;
        }
        withHandle(h -> setVideoSinkWindow(h, component));
    }

    private static void requireHeavyweight(java.awt.Component component) {
        // Before it is displayable AWT cannot tell; a Swing component is always lightweight.
        if (component.isLightweight() || component instanceof javax.swing.JComponent) {
            throw new IllegalArgumentException("a heavyweight component (e.g. java.awt.Canvas) is needed, not "
                    + component.getClass().getName());
        }
    }

    /* Called by close(): a component that outlives the player must not keep it reachable. */
    private void forgetVideoWindow() {
        java.awt.Component previous;
        synchronized (overlayMonitor) {
            previous = videoComponent;
            videoComponent = null;
        }
        moveBinder(previous, null);
    }

    /*
     * Outside overlayMonitor: adding and removing listeners takes AWT's tree lock, which AWT
     * holds while it dispatches the hierarchy events that end in bindVideoWindow. A listener
     * left behind by racing calls only costs a reference; it binds nothing that is not the
     * current component.
     */
    private void moveBinder(java.awt.Component from, java.awt.Component to) {
        if (from == to) {
            return;
        }
        if (from != null) {
            from.removeHierarchyListener(videoWindowBinder);
        }
        if (to != null) {
            to.addHierarchyListener(videoWindowBinder);
        }
    }

    // ---- callbacks from the native side ----

    void opened() {
        for (PlayerListener l : listeners) {
            try {
                l.opened();
            } catch (RuntimeException | Error e) {
                report(e);
            }
        }
    }

    void started() {
        for (PlayerListener l : listeners) {
            try {
                l.started();
            } catch (RuntimeException | Error e) {
                report(e);
            }
        }
    }

    void endOfStream() {
        for (PlayerListener l : listeners) {
            try {
                l.endOfStream();
            } catch (RuntimeException | Error e) {
                report(e);
            }
        }
    }

    void error(String message) {
        for (PlayerListener l : listeners) {
            try {
                l.error(message);
            } catch (RuntimeException | Error e) {
                report(e);
            }
        }
    }

    void durationAvailable(long durationNanos) {
        for (PlayerListener l : listeners) {
            try {
                l.durationAvailable(durationNanos);
            } catch (RuntimeException | Error e) {
                report(e);
            }
        }
    }

    /* On the video streaming thread, at every new format; null means: drop the frames. */
    byte[] setVideoSize(int width, int height, int parNumerator, int parDenominator) {
        VideoFormat format = new VideoFormat(width, height, parNumerator, parDenominator);
        Function<VideoFormat, byte[]> source = frameArraySource;
        FrameTarget previous = frameTarget;
        if (source == null && previous != null && previous.pixels != null && previous.format.equals(format)) {
            return previous.pixels; // the same format again (e.g. renegotiation): keep the array
        }
        byte[] pixels = null;
        try {
            if (source != null) {
                pixels = source.apply(format);
            } else if (format.frameSize() > 0) {
                pixels = new byte[format.frameSize()];
            }
        } catch (RuntimeException | OutOfMemoryError e) {
            report(e);
        }
        frameTarget = new FrameTarget(format, pixels);
        return pixels;
    }

    /* On the video streaming thread, once a frame is in the array. Allocates nothing. */
    void render() {
        FrameListener l = frameListener;
        FrameTarget t = frameTarget;
        if (l == null || t == null || t.pixels == null) {
            return;
        }
        try {
            l.frame(t.pixels, t.format);
        } catch (RuntimeException | Error e) {
            report(e);
        }
    }

    private static final class FrameTarget {
        final VideoFormat format;
        final byte[] pixels;
        private BufferedImage image;

        FrameTarget(VideoFormat format, byte[] pixels) {
            this.format = format;
            this.pixels = pixels;
        }

        synchronized BufferedImage image() {
            if (image == null && pixels != null && format.frameSize() > 0 && pixels.length == format.frameSize()) {
                image = format.wrap(pixels);
            }
            return image;
        }
    }

    private static void report(Throwable t) {
        Thread current = Thread.currentThread();
        current.getUncaughtExceptionHandler().uncaughtException(current, t);
    }

    // ---- native methods ----

    private native ByteBuffer init();

    static native void configureVideoSink(ByteBuffer handle, boolean overlay);

    static native void setVideoSinkWindow(ByteBuffer handle, java.awt.Component component);

    static native void setAudioSink(ByteBuffer handle, ByteBuffer audioSinkHandle);

    static native void gMainLoopRun(ByteBuffer handle);

    static native void open(ByteBuffer handle, String uri) throws NativeMediaSystemException;

    static native void start(ByteBuffer handle);

    static native void stop(ByteBuffer handle);

    static native void close(ByteBuffer handle);

    static native void seek(ByteBuffer handle, long position);

    static native void frameStep(ByteBuffer handle, long frames);

    static native void rewind(ByteBuffer handle);

    static native long getDuration(ByteBuffer handle);

    static native long getPosition(ByteBuffer handle);

    static native void clear(ByteBuffer handle);

    static native void release(ByteBuffer handle);
}
