package corvane.video.player;

import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import corvane.video.impl.gstreamer.PlayerListener;
import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.Component;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import tev.media.NativeMediaSystemException;

/**
 * One playback of one media: the library's player behind the few controls the application
 * uses, the events it reports, and the figures for the summary. Everything the application
 * asks of the library goes through here. The session ends at the end of the stream, at the
 * first error, or when {@link #finish()} is called (window closed, 'q', next item).
 */
final class Session implements PlayerListener, AutoCloseable {
    private final String uri;
    private final Console console;
    private final GstMediaDecodingPlayer player;
    private final CountDownLatch done = new CountDownLatch(1);
    private final AtomicReference<String> error = new AtomicReference<>();
    private volatile boolean reachedEnd;
    private volatile boolean paused;
    private volatile boolean started;
    private volatile long durationNanos = -1;
    final AtomicLong framesRendered = new AtomicLong();
    private volatile VideoFormat lastFormat;
    private volatile CountingAudioSink audio;

    /** {@code console} receives the events as "event: ..." lines; null prints nothing. */
    Session(String uri, Console console) {
        this.uri = uri;
        this.console = console;
        this.player = new GstMediaDecodingPlayer();
        player.addListener(this);
    }

    /** Frames go to {@code next} after being counted. Before {@link #begin}. */
    void useFrames(FrameListener next) {
        player.useFrameOutput((pixels, format) -> {
            framesRendered.incrementAndGet();
            lastFormat = format;
            next.frame(pixels, format);
        });
    }

    /** Video drawn by the X video sink into {@code canvas}. Before {@link #begin}. */
    void useOverlay(Component canvas) {
        player.useOverlayOutput(canvas);
    }

    void useAudio(CountingAudioSink sink) {
        audio = sink;
        player.setAudioSink(sink);
    }

    /** Events as the library reports them (on its loop thread). */
    void addListener(PlayerListener listener) {
        player.addListener(listener);
    }

    String uri() {
        return uri;
    }

    /**
     * Opens the media and starts playing it, or only prerolls it when {@code play} is false;
     * a failure to open is recorded as the session's error and returns false.
     */
    boolean begin(boolean play) {
        try {
            player.open(uri);
        } catch (NativeMediaSystemException e) {
            error.compareAndSet(null, e.getMessage());
            done.countDown();
            return false;
        }
        if (play) {
            player.start();
        } else {
            paused = true;
            player.pause();
        }
        return true;
    }

    void play() {
        paused = false;
        player.start();
    }

    void pause() {
        paused = true;
        player.pause();
    }

    boolean isPaused() {
        return paused;
    }

    /** Whether the pipeline has played at least once. */
    boolean hasStarted() {
        return started;
    }

    /**
     * Seeks to {@code nanos}, clamped to the media. A rough seek (while the seek bar is
     * dragged) and an exact one are the same flushing seek to the very position here.
     */
    void seek(long nanos, boolean exact) {
        long target = Math.max(0, nanos);
        long d = duration();
        if (d > 0) {
            target = Math.min(target, d);
        }
        player.seek(target);
    }

    /** Shows the next frame; pauses first when playing. */
    void stepForward() {
        if (!paused) {
            pause();
        }
        player.frameStep(1);
    }

    void rewind() {
        player.rewind();
    }

    long position() {
        return player.getPosition();
    }

    /** The library's player, for what the application reads directly. */
    GstMediaDecodingPlayer player() {
        return player;
    }

    /** The duration: what the player says now, or the last one reported; -1 when unknown. */
    long duration() {
        long d = player.getDuration();
        return d > 0 ? d : durationNanos;
    }

    @Override
    public void opened() {
        event("opened");
    }

    @Override
    public void started() {
        started = true;
        event("started");
    }

    @Override
    public void endOfStream() {
        event("endOfStream");
        reachedEnd = true;
        done.countDown();
    }

    @Override
    public void error(String message) {
        event("error: " + message);
        error.compareAndSet(null, message);
        done.countDown();
    }

    @Override
    public void durationAvailable(long nanos) {
        durationNanos = nanos;
        event(String.format("durationAvailable: %s", Time.format(nanos)));
    }

    private void event(String text) {
        if (console != null) {
            console.line("event: " + text);
        }
    }

    void finish() {
        done.countDown();
    }

    boolean await(long timeout, TimeUnit unit) throws InterruptedException {
        return done.await(timeout, unit);
    }

    boolean isDone() {
        return done.getCount() == 0;
    }

    boolean reachedEnd() {
        return reachedEnd;
    }

    String error() {
        return error.get();
    }

    VideoFormat lastFormat() {
        return lastFormat;
    }

    CountingAudioSink audio() {
        return audio;
    }

    @Override
    public void close() {
        player.close();
    }
}
