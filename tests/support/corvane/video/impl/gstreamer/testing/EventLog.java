package corvane.video.impl.gstreamer.testing;

import corvane.video.impl.gstreamer.PlayerListener;
import corvane.video.impl.gstreamer.PlayerState;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Predicate;
import java.util.stream.Collectors;

/** A listener that records every event, with the thread it arrived on. */
public final class EventLog implements PlayerListener {
    /** One received event. */
    public static final class Event {
        public final String name;
        public final String argument;
        public final Thread thread;

        Event(String name, String argument) {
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
    /* Whether the control events (state, paused, seek done, position) are recorded too. */
    private final boolean controls;

    /** A log of the transport events: opened, started, endOfStream, error, durationAvailable. */
    public EventLog() {
        this(false);
    }

    private EventLog(boolean controls) {
        this.controls = controls;
    }

    /**
     * A log that also records stateChanged (argument "FROM>TO"), paused, seekDone and
     * positionChanged.
     */
    public static EventLog withControls() {
        return new EventLog(true);
    }

    private synchronized void add(String name, String argument) {
        events.add(new Event(name, argument));
        notifyAll();
    }

    @Override
    public void opened() {
        add("opened", null);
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
    public void durationAvailable(long durationNanos) {
        add("durationAvailable", Long.toString(durationNanos));
    }

    @Override
    public void missingCodec(String description) {
        add("missingCodec", description);
    }

    @Override
    public void paused() {
        if (controls) {
            add("paused", null);
        }
    }

    @Override
    public void stateChanged(PlayerState from, PlayerState to) {
        if (controls) {
            add("stateChanged", from + ">" + to);
        }
    }

    @Override
    public void seekDone(long positionNanos) {
        if (controls) {
            add("seekDone", Long.toString(positionNanos));
        }
    }

    @Override
    public void positionChanged(long positionNanos) {
        if (controls) {
            add("positionChanged", Long.toString(positionNanos));
        }
    }

    /** The arguments of the events named {@code name}, in order. */
    public synchronized List<String> arguments(String name) {
        return events.stream().filter(e -> e.name.equals(name)).map(e -> e.argument).collect(Collectors.toList());
    }

    public synchronized List<Event> events() {
        return new ArrayList<>(events);
    }

    /** Event names in order, e.g. [opened, started, endOfStream]. */
    public synchronized List<String> names() {
        return events.stream().map(e -> e.name).collect(Collectors.toList());
    }

    public synchronized long count(String name) {
        return events.stream().filter(e -> e.name.equals(name)).count();
    }

    /** Waits until {@code count} events named {@code name} have arrived; false on timeout. */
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
