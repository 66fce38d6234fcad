package corvane.video.impl.gstreamer.testing;

import corvane.video.impl.gstreamer.Metadata;
import corvane.video.impl.gstreamer.PlayerListener;
import corvane.video.impl.gstreamer.TrackInfo;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Predicate;
import java.util.stream.Collectors;

/**
 * A listener that records the media-content events (metadata, tracks, media changes,
 * buffering) beside the transport ones that frame them (started, paused, seekDone, endOfStream,
 * error), with their arguments and the thread each arrived on.
 */
public final class ContentLog implements PlayerListener {
    /** One received event. */
    public static final class Event {
        public final String name;
        public final Object argument;
        public final Thread thread;
        public final long nanoTime = System.nanoTime();

        Event(String name, Object argument) {
            this.name = name;
            this.argument = argument;
            this.thread = Thread.currentThread();
        }

        @Override
        public String toString() {
            return argument == null ? name : name + "(" + argument + ")";
        }
    }

    private final List<Event> events = new ArrayList<>();

    private synchronized void add(String name, Object argument) {
        events.add(new Event(name, argument));
        notifyAll();
    }

    @Override
    public void started() {
        add("started", null);
    }

    @Override
    public void endOfStream() {
        add("endOfStream", null);
    }

    @Override
    public void error(String message) {
        add("error", message);
    }

    @Override
    public void metadataChanged(Metadata metadata) {
        add("metadataChanged", metadata);
    }

    @Override
    public void tracksChanged(List<TrackInfo> tracks) {
        add("tracksChanged", tracks);
    }

    @Override
    public void mediaChanged(String uri) {
        add("mediaChanged", uri);
    }

    @Override
    public void buffering(int percent) {
        add("buffering", percent);
    }

    @Override
    public void paused() {
        add("paused", null);
    }

    @Override
    public void seekDone(long positionNanos) {
        add("seekDone", positionNanos);
    }

    public synchronized List<Event> events() {
        return new ArrayList<>(events);
    }

    public synchronized List<Event> events(String name) {
        return events.stream().filter(e -> e.name.equals(name)).collect(Collectors.toList());
    }

    public synchronized List<String> names() {
        return events.stream().map(e -> e.name).collect(Collectors.toList());
    }

    public synchronized long count(String name) {
        return events.stream().filter(e -> e.name.equals(name)).count();
    }

    /** The argument of the last event named {@code name}, or null. */
    @SuppressWarnings("unchecked")
    public synchronized <T> T last(String name) {
        for (int i = events.size() - 1; i >= 0; i--) {
            if (events.get(i).name.equals(name)) {
                return (T) events.get(i).argument;
            }
        }
        return null;
    }

    public boolean await(String name, int count, Duration timeout) throws InterruptedException {
        return awaitCondition(log -> log.stream().filter(e -> e.name.equals(name)).count() >= count, timeout);
    }

    public boolean await(String name, Duration timeout) throws InterruptedException {
        return await(name, 1, timeout);
    }

    public synchronized boolean awaitCondition(Predicate<List<Event>> condition, Duration timeout)
            throws InterruptedException {
        long deadline = System.nanoTime() + timeout.toNanos();
        while (!condition.test(events)) {
            long left = deadline - System.nanoTime();
            if (left <= 0) {
                return false;
            }
            wait(Math.max(1, left / 1_000_000));
        }
        return true;
    }

    @Override
    public synchronized String toString() {
        return events.toString();
    }
}
