package corvane.video.player;

import corvane.video.impl.gstreamer.DirectFrame;
import corvane.video.impl.gstreamer.DirectFrameFormat;
import corvane.video.impl.gstreamer.DirectFrameListener;
import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import corvane.video.impl.gstreamer.Metadata;
import corvane.video.impl.gstreamer.PlayerListener;
import corvane.video.impl.gstreamer.PlayerState;
import corvane.video.impl.gstreamer.TrackInfo;
import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.Component;
import java.util.List;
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
    private volatile String current;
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
    /* Presentation time of the last direct frame, and the time between the last two. */
    private volatile long lastPts = -1;
    private volatile long frameNanos = -1;
    /* Where to go once the media has prerolled, or -1. */
    private final AtomicLong startAt = new AtomicLong(-1);

    /** {@code console} receives the events as "event: ..." lines; null prints nothing. */
    Session(String uri, Console console) {
        this.uri = uri;
        this.current = uri;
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

    /**
     * Frames go to {@code next} as they are decoded, in the decoder's own format, without a
     * copy (valid only during the call), after being counted. Before {@link #begin}.
     */
    void useDirectFrames(DirectFrameListener next) {
        player.useDirectFrameOutput(frame -> {
            framesRendered.incrementAndGet();
            long pts = frame.presentationNanos();
            long previous = lastPts;
            // The smallest step seen is one frame; seeks make larger ones (or negative ones).
            if (pts >= 0 && previous >= 0 && pts > previous && (frameNanos < 0 || pts - previous < frameNanos)) {
                frameNanos = pts - previous;
            }
            lastPts = pts;
            next.frame(frame);
        }, DirectFrameFormat.NATIVE);
    }

    /** Video drawn by the X video sink into {@code canvas}. Before {@link #begin}. */
    void useOverlay(Component canvas) {
        player.useOverlayOutput(canvas);
        if ("ximagesink".equals(player.getOverlaySinkName()) && console != null && !NO_XV_SAID.getAndSet(true)) {
            console.message("jnm-play: no XVideo output on this display; drawing through ximagesink");
        }
    }

    private static final java.util.concurrent.atomic.AtomicBoolean NO_XV_SAID =
            new java.util.concurrent.atomic.AtomicBoolean();

    void useAudio(CountingAudioSink sink) {
        audio = sink;
        player.setAudioSink(sink);
    }

    /** An external subtitle file (a URI) shown as a subtitle track. Before {@link #begin}. */
    void useSubtitleFile(String subtitleUri) {
        player.setSubtitleFile(subtitleUri);
    }

    /**
     * Starts the media at {@code nanos} instead of its beginning: an exact seek there as soon
     * as it has prerolled (a seek asked for earlier would find no pipeline to carry it out).
     * Before {@link #begin}.
     */
    void startAt(long nanos) {
        startAt.set(nanos);
    }

    private void seekToStart() {
        long at = startAt.getAndSet(-1);
        if (at > 0) {
            player.seek(at, true);
        }
    }

    @Override
    public void paused() {
        seekToStart();
    }

    /** The media's tracks, empty until it has prerolled. */
    List<TrackInfo> tracks() {
        return player.getTracks();
    }

    void selectTrack(TrackInfo track) {
        player.selectTrack(track);
    }

    void setSubtitlesEnabled(boolean enabled) {
        player.setSubtitlesEnabled(enabled);
    }

    Metadata metadata() {
        return player.getMetadata();
    }

    /** The time between two frames, as the frame times showed it (direct frames), or -1. */
    long frameNanos() {
        return frameNanos;
    }

    /** Events as the library reports them (on its loop thread). */
    void addListener(PlayerListener listener) {
        player.addListener(listener);
    }

    /** The media playing now: the one opened, or the one queued with {@link #setNext} since. */
    String uri() {
        return current;
    }

    /** Queues {@code next} to follow the current media without a gap (null unqueues). */
    void setNext(String next) {
        player.setNext(next);
    }

    /** Plays the current media again and again, without a gap. */
    void setLooping(boolean looping) {
        player.setLooping(looping);
    }

    @Override
    public void mediaChanged(String uri) {
        current = uri;
        event("mediaChanged: " + uri);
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

    /** Not playing: paused, at the end, or not yet started (what the play button shows). */
    boolean isPaused() {
        PlayerState state = player.getState();
        return state == PlayerState.OPENING || state == PlayerState.NEW ? paused : state != PlayerState.PLAYING;
    }

    /** Whether the pipeline has played at least once. */
    boolean hasStarted() {
        return started;
    }

    /**
     * Seeks to {@code nanos}, clamped to the media: near it (quick, while the seek bar is
     * dragged), or {@code exact}ly to the frame shown there.
     */
    void seek(long nanos, boolean exact) {
        long target = Math.max(0, nanos);
        long d = duration();
        if (d > 0) {
            target = Math.min(target, d);
        }
        player.seek(target, exact);
    }

    /** Shows the next frame; pauses first when playing. */
    void stepForward() {
        if (!isPaused()) {
            pause();
        }
        player.frameStep(1);
    }

    /**
     * Shows the frame before the one shown, by an exact seek one frame's time back; pauses
     * first when playing. Possible once two frames have shown how far apart frames are (with
     * direct frames only); returns false otherwise.
     */
    boolean stepBack() {
        long shown = lastPts;
        long step = frameNanos;
        if (shown < 0 || step <= 0) {
            return false;
        }
        if (!isPaused()) {
            pause();
        }
        // Half a frame before the shown one's start lands inside the previous frame.
        player.seek(Math.max(0, shown - step / 2), true);
        return true;
    }

    /** Volume from 0 to 1 (linear). */
    void setVolume(double volume) {
        player.setVolume(Math.max(0, Math.min(1, volume)));
    }

    double volume() {
        return player.getVolume();
    }

    void setMuted(boolean muted) {
        player.setMuted(muted);
    }

    boolean isMuted() {
        return player.isMuted();
    }

    /** Playback speed: 1 is normal. */
    void setRate(double rate) {
        player.setRate(rate);
    }

    double rate() {
        return player.getRate();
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
        seekToStart();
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
    public void missingCodec(String description) {
        event("missingCodec: " + description);
        Main.warnMissing(console, description);
    }

    @Override
    public void durationAvailable(long nanos) {
        durationNanos = nanos;
        event(String.format("durationAvailable: %s", Time.format(nanos)));
    }

    @Override
    public void seekDone(long positionNanos) {
        event("seekDone: " + Time.format(positionNanos));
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
