package corvane.video.impl.gstreamer;

import java.util.List;
import java.util.Objects;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.Consumer;

/**
 * A player's listeners and the delivery of its events to them. Events arrive from the native
 * side on the player's loop thread; a listener that throws does not keep the others from
 * hearing the event, and what it threw goes to the thread's uncaught-exception handler.
 */
final class PlayerEvents {
    private final List<PlayerListener> listeners = new CopyOnWriteArrayList<>();

    void add(PlayerListener listener) {
        listeners.add(Objects.requireNonNull(listener));
    }

    void remove(PlayerListener listener) {
        listeners.remove(listener);
    }

    /** Calls {@code event} on every listener, in the order they were added. */
    void fire(Consumer<PlayerListener> event) {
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

    void error(String message) {
        fire(l -> l.error(message));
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
