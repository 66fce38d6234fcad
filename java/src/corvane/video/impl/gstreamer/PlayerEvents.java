package corvane.video.impl.gstreamer;

import java.util.List;
import java.util.Objects;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.Consumer;

/**
 * A player's listeners and the delivery of its events to them. Events arrive from the native
 * side on the player's loop thread; a listener that throws does not keep the others from
 * hearing the event, and what it threw goes to the thread's uncaught-exception handler.
 *
 * <p>After an error the pipeline may still report things (a network buffer that reads full
 * once its source has stopped, a preroll that completes late): none of it reaches a listener
 * until the player leaves ERROR, which only a request of the user's makes it do.
 */
final class PlayerEvents {
    private final List<PlayerListener> listeners = new CopyOnWriteArrayList<>();
    /* Set by an error (loop thread), ended by the state change out of ERROR. */
    private volatile boolean failed;
    /* What playerError said about the error being delivered; loop thread only. */
    private volatile Classified classified;

    void add(PlayerListener listener) {
        listeners.add(Objects.requireNonNull(listener));
    }

    void remove(PlayerListener listener) {
        listeners.remove(listener);
    }

    /** Calls {@code event} on every listener, in the order they were added, unless failed. */
    void fire(Consumer<PlayerListener> event) {
        if (!failed) {
            deliver(event);
        }
    }

    private void deliver(Consumer<PlayerListener> event) {
        for (PlayerListener l : listeners) {
            try {
                event.accept(l);
            } catch (RuntimeException | Error e) {
                report(e);
            }
        }
    }

    void opened() {
        fire(PlayerListener::opened);
    }

    void started() {
        fire(PlayerListener::started);
    }

    void endOfStream() {
        fire(PlayerListener::endOfStream);
    }

    /** The native side's classification of the error that follows at once; loop thread. */
    void classified(int kind, String message, String uri) {
        classified = new Classified(kind, message, uri);
    }

    /**
     * A failure: each listener hears GStreamer's text, then the classified error (OTHER, with
     * that text, when the native side gave none). Always delivered: one failure gives one call.
     */
    void error(String message) {
        Classified c = classified;
        classified = null;
        PlayerError error = c != null ? PlayerError.fromNative(c.kind, c.message, c.uri, message)
                : new PlayerError(PlayerError.Kind.OTHER, message, null, message);
        failed = true;
        deliver(l -> l.error(message));
        deliver(l -> l.error(error));
    }

    private static final class Classified {
        final int kind;
        final String message;
        final String uri;

        Classified(int kind, String message, String uri) {
            this.kind = kind;
            this.message = message;
            this.uri = uri;
        }
    }

    void durationAvailable(long durationNanos) {
        fire(l -> l.durationAvailable(durationNanos));
    }

    void missingCodec(String description) {
        fire(l -> l.missingCodec(description));
    }

    void metadataChanged(Metadata metadata) {
        fire(l -> l.metadataChanged(metadata));
    }

    void tracksChanged(List<TrackInfo> tracks) {
        fire(l -> l.tracksChanged(tracks));
    }

    void mediaChanged(String uri) {
        fire(l -> l.mediaChanged(uri));
    }

    void buffering(int percent) {
        fire(l -> l.buffering(percent));
    }

    void paused() {
        fire(PlayerListener::paused);
    }

    void stateChanged(PlayerState from, PlayerState to) {
        if (from == PlayerState.ERROR) {
            failed = false;
        }
        fire(l -> l.stateChanged(from, to));
    }

    void seekDone(long positionNanos) {
        fire(l -> l.seekDone(positionNanos));
    }

    void seekFailed(long positionNanos) {
        fire(l -> l.seekFailed(positionNanos));
    }

    void positionChanged(long positionNanos) {
        fire(l -> l.positionChanged(positionNanos));
    }

    static void report(Throwable t) {
        Thread current = Thread.currentThread();
        current.getUncaughtExceptionHandler().uncaughtException(current, t);
    }
}
