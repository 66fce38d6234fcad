package corvane.video.player;

import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import corvane.video.impl.gstreamer.PlayerListener;
import corvane.video.impl.gstreamer.VideoFormat;
import java.io.PrintStream;
import tev.media.NativeMediaSystemException;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;

/**
 * One playback: the player, the events it reports, and the figures for the summary. The
 * session ends at the end of the stream, at the first error, or when {@link #finish()} is
 * called (window closed, 'q').
 */
final class Session implements PlayerListener, AutoCloseable {
    private final String uri;
    private final PrintStream events;
    final GstMediaDecodingPlayer player;
    private final CountDownLatch done = new CountDownLatch(1);
    private final AtomicReference<String> error = new AtomicReference<>();
    private volatile boolean reachedEnd;
    private volatile long durationNanos = -1;
    final AtomicLong framesRendered = new AtomicLong();
    private volatile VideoFormat lastFormat;
    private volatile CountingAudioSink audio;

    Session(String uri, PrintStream events) {
        this.uri = uri;
        this.events = events;
        this.player = new GstMediaDecodingPlayer();
        player.addListener(this);
    }

    /** Frames go to {@code next} after being counted. */
    void useFrames(FrameListener next) {
        player.useFrameOutput((pixels, format) -> {
            framesRendered.incrementAndGet();
            lastFormat = format;
            next.frame(pixels, format);
        });
    }

    void useAudio(CountingAudioSink sink) {
        audio = sink;
        player.setAudioSink(sink);
    }

    String uri() {
        return uri;
    }

    /** Opens and starts playback; reports a failure to open and returns false then. */
    boolean begin() {
        try {
            player.open(uri);
        } catch (NativeMediaSystemException e) {
            Main.fail(uri, e.getMessage());
            return false;
        }
        player.start();
        return true;
    }

    @Override
    public void opened() {
        event("opened");
    }

    @Override
    public void started() {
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
        Main.warnMissing(description);
    }

    @Override
    public void durationAvailable(long nanos) {
        durationNanos = nanos;
        event(String.format("durationAvailable: %s", Time.format(nanos)));
    }

    private void event(String text) {
        if (events != null) {
            events.println("event: " + text);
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

    /** The duration: what the player says now, or the last one reported. */
    long duration() {
        long d = player.getDuration();
        return d > 0 ? d : durationNanos;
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
