package corvane.video.impl.gstreamer;

import corvane.video.impl.gstreamer.testing.ChildReport;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.LiveObjects;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLongArray;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.stream.Collectors;

/**
 * Programs that ThreadModelStressTest runs in child JVMs started with GStreamer's leaks tracer:
 * {@code main(scenario, count-or-site, uri, otherUri)}. Each reports what it saw with
 * {@link ChildReport#report} (a list of problems, "none" when there were none, and figures),
 * prints a thread dump wherever something hung, and reports "done" when it ran through. Every
 * wait is bounded, so a hang is reported instead of stalling the program.
 */
final class ThreadModelScenarios {
    /** How long a call that must return at once may take, generously. */
    static final Duration PROMPT = Duration.ofSeconds(5);
    /** How long the pipeline may take for anything it has to do. */
    static final Duration WAIT = Duration.ofSeconds(30);
    /** How long a paused player is watched for not reaching its end. */
    static final Duration HOLD = Duration.ofSeconds(3);
    /** How long a closed player may take to be freed. */
    static final Duration RELEASE = Duration.ofSeconds(10);
    static final long SEEK_TO = 400_000_000L;

    /** Where a control call is made from: each listener method, and the frame and audio paths. */
    enum Site {
        OPENED, STARTED, PAUSED, STATE_CHANGED, DURATION_AVAILABLE, TRACKS_CHANGED, METADATA_CHANGED,
        SEEK_DONE, POSITION_CHANGED, MEDIA_CHANGED, END_OF_STREAM, ERROR, FRAME, DIRECT_FRAME, AUDIO_WRITE
    }

    /** The media that SET_NEXT queues (the clip itself). */
    static volatile String nextUri;

    /**
     * The control calls of the player. Each makes its call and returns null, or says why there
     * was nothing to call (a track selection before the media has any track).
     */
    enum Control {
        START(plain(p -> p.start())),
        PAUSE(plain(p -> p.pause())),
        SEEK(plain(p -> p.seek(SEEK_TO))),
        SEEK_EXACT(plain(p -> p.seek(SEEK_TO, true))),
        REWIND(plain(p -> p.rewind())),
        STOP(plain(p -> p.stop())),
        FRAME_STEP(plain(p -> p.frameStep(1))),
        SET_VOLUME(plain(p -> p.setVolume(0.5))),
        SET_MUTED(plain(p -> p.setMuted(true))),
        SET_RATE(plain(p -> p.setRate(2.0))),
        SET_POSITION_INTERVAL(plain(p -> p.setPositionInterval(100))),
        SELECT_TRACK(ThreadModelScenarios::selectTrack),
        SET_SUBTITLES_ENABLED(plain(p -> p.setSubtitlesEnabled(false))),
        SET_LOOPING(plain(p -> p.setLooping(true))),
        SET_NEXT(plain(p -> p.setNext(nextUri))),
        CLOSE(plain(p -> p.close()));

        final Function<GstMediaDecodingPlayer, String> call;

        Control(Function<GstMediaDecodingPlayer, String> call) {
            this.call = call;
        }
    }

    private static Function<GstMediaDecodingPlayer, String> plain(Consumer<GstMediaDecodingPlayer> call) {
        return p -> {
            call.accept(p);
            return null;
        };
    }

    /** Selects the first audio track, or the first track of any kind when there is none. */
    private static String selectTrack(GstMediaDecodingPlayer p) {
        List<TrackInfo> tracks = p.getTracks();
        if (tracks.isEmpty()) {
            return "no track yet";
        }
        p.selectTrack(tracks.stream().filter(t -> t.type() == TrackInfo.Type.AUDIO).findFirst().orElse(tracks.get(0)));
        return null;
    }

    private ThreadModelScenarios() {}

    public static void main(String[] args) {
        int status = 0;
        try {
            GstVideoSystem.initialize();
            if (!LiveObjects.start()) {
                ChildReport.report("problems", "GStreamer's leaks tracer is not active");
            } else {
                run(args);
                ChildReport.report("done", "yes");
            }
        } catch (Throwable t) {
            t.printStackTrace(System.out);
            ChildReport.report("problems", "the scenario threw " + t);
            status = 1;
        }
        System.out.flush();
        System.err.flush();
        // Without waiting for threads a hang may have left behind.
        Runtime.getRuntime().halt(status);
    }

    private static void run(String[] args) throws Exception {
        String scenario = args[0];
        String count = args[1];
        String uri = args[2];
        String other = args.length > 3 ? args[3] : null;
        switch (scenario) {
            case "callbacks":
                callbacks(Site.valueOf(count), uri, other);
                break;
            case "eos-close":
                closeAtEndOfStream(uri, Integer.parseInt(count));
                break;
            case "beside":
                openCloseBeside(uri, other, Integer.parseInt(count));
                break;
            case "races":
                openRacingClose(uri, Integer.parseInt(count));
                break;
            case "resume":
                pauseAtFirstFrameThenStart(uri, Integer.parseInt(count));
                break;
            case "storm":
                controlStorm(uri, Integer.parseInt(count));
                break;
            case "cycles":
                cycles(uri, Integer.parseInt(count));
                break;
            default:
                throw new IllegalArgumentException(scenario);
        }
    }

    // ---- every control call inside one kind of callback ----

    /** Makes one control call, the first time the chosen callback runs, and times it. */
    static final class Probe {
        final Control control;
        final GstMediaDecodingPlayer player;
        final AtomicBoolean fired = new AtomicBoolean();
        final CountDownLatch entered = new CountDownLatch(1);
        final CountDownLatch returned = new CountDownLatch(1);
        volatile String thread;
        volatile long nanos = -1;
        volatile Throwable thrown;
        /** Why nothing was called, when there was nothing to call. */
        volatile String skipped;
        /** The media changes seen when the call was made. */
        volatile long mediaChangesAtCall;
        /** Whether the player had told its tracks (tracksChanged) when the call was made. */
        volatile boolean tracksToldAtCall;

        Probe(Control control, GstMediaDecodingPlayer player) {
            this.control = control;
            this.player = player;
        }

        void fire() {
            if (!fired.compareAndSet(false, true)) {
                return;
            }
            thread = Thread.currentThread().getName();
            entered.countDown();
            long start = System.nanoTime();
            try {
                skipped = control.call.apply(player);
            } catch (RuntimeException | Error e) {
                thrown = e;
            }
            nanos = System.nanoTime() - start;
            returned.countDown();
        }
    }

    /**
     * Each control call inside {@code site}, on a player of its own playing {@code uri}, then on
     * another player playing {@code otherUri}; reports case.CONTROL and case.CONTROL.other.
     */
    static void callbacks(Site site, String uri, String otherUri) throws Exception {
        nextUri = uri;
        for (Control control : Control.values()) {
            ChildReport.report("case." + control, callbackCase(site, control, uri, null));
        }
        for (Control control : Control.values()) {
            ChildReport.report("case." + control + ".other", callbackCase(site, control, uri, otherUri));
        }
    }

    /** Sites whose callback the test must bring about once the player has started. */
    private static final Set<Site> AFTER_START = EnumSet.of(Site.PAUSED, Site.SEEK_DONE);

    /**
     * One control call inside {@code site}: on the player whose callback it is, or, with an
     * {@code otherUri}, on another player that plays that meanwhile.
     */
    private static String callbackCase(Site site, Control control, String uri, String otherUri) throws Exception {
        Map<String, Long> before = LiveObjects.live("Jnm");
        List<String> problems = new ArrayList<>();
        GstMediaDecodingPlayer other = null;
        if (otherUri != null) {
            other = new GstMediaDecodingPlayer();
            EventLog otherLog = new EventLog();
            other.addListener(otherLog);
            other.useFrameOutput((pixels, format) -> { });
            other.open(otherUri);
            other.start();
            if (!otherLog.await("started", WAIT)) {
                problems.add("the other player did not start: " + otherLog);
            }
        }
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        GstMediaDecodingPlayer target = other != null ? other : player;
        Probe probe = new Probe(control, target);
        EventLog log = new EventLog();
        AtomicInteger mediaChanges = new AtomicInteger();
        AtomicBoolean tracksTold = new AtomicBoolean();
        CountDownLatch started = new CountDownLatch(1);
        player.addListener(log);
        player.addListener(new PlayerListener() {
            @Override
            public void opened() {
                on(Site.OPENED);
            }

            @Override
            public void started() {
                started.countDown();
                on(Site.STARTED);
            }

            @Override
            public void paused() {
                on(Site.PAUSED);
            }

            @Override
            public void stateChanged(PlayerState from, PlayerState to) {
                on(Site.STATE_CHANGED);
            }

            @Override
            public void endOfStream() {
                on(Site.END_OF_STREAM);
            }

            @Override
            public void error(String message) {
                on(Site.ERROR);
            }

            @Override
            public void durationAvailable(long durationNanos) {
                on(Site.DURATION_AVAILABLE);
            }

            @Override
            public void tracksChanged(List<TrackInfo> tracks) {
                tracksTold.set(true);
                on(Site.TRACKS_CHANGED);
            }

            @Override
            public void metadataChanged(Metadata metadata) {
                on(Site.METADATA_CHANGED);
            }

            @Override
            public void seekDone(long positionNanos) {
                on(Site.SEEK_DONE);
            }

            @Override
            public void positionChanged(long positionNanos) {
                on(Site.POSITION_CHANGED);
            }

            @Override
            public void mediaChanged(String changedTo) {
                mediaChanges.incrementAndGet();
                on(Site.MEDIA_CHANGED);
            }

            private void on(Site s) {
                if (s == site) {
                    if (!probe.fired.get()) {
                        probe.mediaChangesAtCall = mediaChanges.get();
                        probe.tracksToldAtCall = tracksTold.get();
                    }
                    probe.fire();
                }
            }
        });
        if (site == Site.DIRECT_FRAME) {
            player.useDirectFrameOutput(frame -> probe.fire());
        } else {
            player.useFrameOutput((pixels, format) -> {
                if (site == Site.FRAME) {
                    probe.fire();
                }
            });
        }
        player.setAudioSink(new AudioRecorder() {
            @Override
            protected int audioWrite(byte[] data) {
                if (site == Site.AUDIO_WRITE) {
                    probe.fire();
                }
                return super.audioWrite(data);
            }
        });
        if (site == Site.MEDIA_CHANGED) {
            player.setNext(uri);
        }
        player.open(uri);
        // start inside opened must play the clip without help.
        boolean startsItself = site == Site.OPENED && control == Control.START && other == null;
        if (!startsItself) {
            try {
                player.start();
                if (AFTER_START.contains(site) && started.await(WAIT.toMillis(), TimeUnit.MILLISECONDS)) {
                    if (site == Site.PAUSED) {
                        player.pause();
                    } else {
                        player.seek(SEEK_TO / 2);
                    }
                }
            } catch (IllegalStateException e) {
                if (!(control == Control.CLOSE && probe.fired.get() && other == null)) {
                    throw e;
                }
            }
        }
        if (!probe.entered.await(WAIT.toMillis(), TimeUnit.MILLISECONDS)) {
            problems.add("the callback never came; events " + log);
        } else if (!probe.returned.await(PROMPT.toMillis(), TimeUnit.MILLISECONDS)) {
            dump(control + " inside " + site + " on " + probe.thread + " did not return");
            problems.add(control + " inside " + site + " (on thread " + probe.thread + ") did not return within "
                    + PROMPT.toSeconds() + " s (thread dump above)");
        } else {
            ChildReport.report("ms." + site + "." + control + (other != null ? ".other" : ""), probe.nanos / 1_000_000);
            if (probe.thrown != null) {
                problems.add(control + " inside " + site + " threw " + probe.thrown);
            }
        }
        if (problems.isEmpty() && probe.skipped != null) {
            // Only where the player had not told its tracks yet: before its preroll, or when it
            // is no media at all. The tracks are told from the loop thread once the media has
            // prerolled, and a busy machine can run a callback before that: the clip's tags
            // (metadataChanged), or its first sound on the streaming thread (both seen under the
            // sanitizer on two and three cores).
            boolean expected = other == null && !probe.tracksToldAtCall;
            if (!expected) {
                problems.add(control + " inside " + site + " had nothing to call: " + probe.skipped);
            }
        } else if (problems.isEmpty() && other == null) {
            String missing = effect(site, control, player, log, probe, mediaChanges);
            if (missing != null) {
                problems.add(missing);
            }
        }
        if (control != Control.CLOSE || !probe.fired.get()) {
            if (closeBounded(target, PROMPT) < 0) {
                problems.add("close() from another thread did not return within " + PROMPT.toSeconds()
                        + " s (thread dump above)");
            }
        } else if (!target.isClosed()) {
            problems.add("the player is not closed after close() inside " + site);
        }
        if (other != null && closeBounded(player, PROMPT) < 0) {
            problems.add("close() of the player whose callback it was did not return within " + PROMPT.toSeconds()
                    + " s (thread dump above)");
        }
        // Once something hung, what it holds stays; no need to wait long for it.
        String live = awaitReleased(before, problems.isEmpty() ? RELEASE : Duration.ofSeconds(1));
        if (live != null) {
            problems.add("native objects not freed: " + live);
        }
        if (problems.isEmpty() && probe.skipped != null) {
            return "skipped: " + probe.skipped;
        }
        return problems.isEmpty() ? "ok" : String.join("; ", problems);
    }

    /** Sites whose callback comes while the clip plays, before its end. */
    private static final Set<Site> WHILE_PLAYING = EnumSet.of(Site.STARTED, Site.DURATION_AVAILABLE, Site.SEEK_DONE,
            Site.POSITION_CHANGED, Site.MEDIA_CHANGED, Site.FRAME, Site.DIRECT_FRAME, Site.AUDIO_WRITE);

    /**
     * Whether the call took effect, where that shows from outside: start inside opened plays
     * the clip; pause or stop while playing holds it before its end until the next start; a
     * next media queued inside mediaChanged starts in its turn; rewind, seek or stop at the end
     * let a start play to the end again. Null when it did, or nothing shows.
     */
    private static String effect(Site site, Control control, GstMediaDecodingPlayer player, EventLog log, Probe probe,
                                 AtomicInteger mediaChanges) throws InterruptedException {
        if (site == Site.OPENED && control == Control.START) {
            return log.await("endOfStream", WAIT) ? null
                    : "start inside opened did not play the clip to its end; events " + log;
        }
        if ((control == Control.PAUSE || control == Control.STOP) && WHILE_PLAYING.contains(site)) {
            // The clips last one second.
            if (log.await("endOfStream", HOLD)) {
                return control + " inside " + site + " did not hold playback: it reached the end; events " + log;
            }
            player.start();
            return log.await("endOfStream", WAIT) ? null
                    : "start after " + control + " inside " + site + " did not play to the end; events " + log;
        }
        if (control == Control.SET_NEXT && site == Site.MEDIA_CHANGED) {
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (mediaChanges.get() <= probe.mediaChangesAtCall && System.nanoTime() < deadline) {
                Thread.sleep(20);
            }
            return mediaChanges.get() > probe.mediaChangesAtCall ? null
                    : "the next media queued inside " + site + " never started; events " + log;
        }
        if (site == Site.END_OF_STREAM
                && (control == Control.REWIND || control == Control.SEEK || control == Control.SEEK_EXACT
                        || control == Control.STOP)) {
            player.start();
            return log.await("endOfStream", 2, WAIT) ? null
                    : control + " inside endOfStream, then start, did not play to the end again; events " + log;
        }
        return null;
    }

    // ---- several players, each closing itself at its end of stream ----

    static void closeAtEndOfStream(String uri, int count) throws Exception {
        Map<String, Long> before = LiveObjects.live("Jnm");
        List<String> problems = new ArrayList<>();
        AtomicLongArray closeNanos = new AtomicLongArray(count);
        CountDownLatch closed = new CountDownLatch(count);
        List<EventLog> logs = new ArrayList<>();
        List<GstMediaDecodingPlayer> players = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            int index = i;
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            EventLog log = new EventLog();
            player.addListener(log);
            player.addListener(new PlayerListener() {
                @Override
                public void endOfStream() {
                    long start = System.nanoTime();
                    player.close();
                    closeNanos.set(index, System.nanoTime() - start);
                    closed.countDown();
                }
            });
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(uri);
            logs.add(log);
            players.add(player);
        }
        for (GstMediaDecodingPlayer p : players) {
            p.start();
        }
        if (!closed.await(2 * WAIT.toMillis(), TimeUnit.MILLISECONDS)) {
            dump("closes at end of stream");
            problems.add((count - closed.getCount()) + " of " + count + " players closed at their end of stream; "
                    + "events " + logs);
        }
        List<Long> ms = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            ms.add(closeNanos.get(i) / 1_000_000);
        }
        ChildReport.report("close.ms", ms);
        long slow = ms.stream().filter(m -> m >= PROMPT.toMillis()).count();
        if (slow > 0) {
            problems.add(slow + " closes inside endOfStream took " + PROMPT.toSeconds() + " s or more: " + ms + " ms");
        }
        String live = awaitReleased(before, RELEASE);
        if (live != null) {
            problems.add("native objects not freed: " + live);
        }
        // Each player's events on one thread, its own.
        Set<Thread> seen = new HashSet<>();
        for (int i = 0; i < count; i++) {
            Set<Thread> threads = logs.get(i).events().stream().map(e -> e.thread)
                    .collect(Collectors.toCollection(HashSet::new));
            if (threads.size() != 1) {
                problems.add("player " + i + " got its events on " + threads.size() + " threads");
            } else if (!Collections.disjoint(seen, threads)) {
                problems.add("player " + i + " got its events on another player's thread");
            }
            seen.addAll(threads);
        }
        ChildReport.report("problems", problems.isEmpty() ? "none" : String.join("; ", problems));
    }

    // ---- open and close at once, many times, while another player plays ----

    static void openCloseBeside(String uri, String longUri, int count) throws Exception {
        List<String> problems = new ArrayList<>();
        Map<String, Long> before = LiveObjects.live("Jnm");
        GstMediaDecodingPlayer background = new GstMediaDecodingPlayer();
        EventLog backgroundLog = new EventLog();
        AtomicInteger frames = new AtomicInteger();
        background.addListener(backgroundLog);
        background.useFrameOutput((pixels, format) -> frames.incrementAndGet());
        background.open(longUri);
        background.start();
        if (!backgroundLog.await("started", WAIT)) {
            problems.add("the background player did not start: " + backgroundLog);
        }
        openAndClose(uri, 3, problems, new ArrayList<>()); // warm up
        Map<String, Long> withBackground = LiveObjects.live("Jnm");
        Map<String, Long> threadNames = LiveObjects.threadNames();
        int threads = LiveObjects.threads();
        int fds = LiveObjects.fileDescriptors();
        int framesBefore = frames.get();
        List<Long> ms = new ArrayList<>();
        openAndClose(uri, count, problems, ms);
        String live = awaitReleased(withBackground, RELEASE);
        if (live != null) {
            problems.add("native objects of the closed players not freed: " + live);
        }
        ChildReport.report("threads", threads + " " + LiveObjects.threads());
        ChildReport.report("threads.grown", LiveObjects.difference(LiveObjects.threadNames(), threadNames));
        ChildReport.report("fds", fds + " " + LiveObjects.fileDescriptors());
        ChildReport.report("close.ms", ms);
        ChildReport.report("background.frames", (frames.get() - framesBefore));
        if (backgroundLog.count("endOfStream") == 0 && frames.get() == framesBefore) {
            problems.add("the background player stopped playing: " + backgroundLog);
        }
        if (closeBounded(background, PROMPT) < 0) {
            problems.add("close of the background player did not return");
        }
        live = awaitReleased(before, RELEASE);
        if (live != null) {
            problems.add("native objects not freed: " + live);
        }
        ChildReport.report("problems", problems.isEmpty() ? "none" : String.join("; ", problems));
    }

    private static void openAndClose(String uri, int count, List<String> problems, List<Long> ms) throws Exception {
        for (int i = 0; i < count; i++) {
            GstMediaDecodingPlayer p = new GstMediaDecodingPlayer();
            p.addListener(new EventLog());
            p.open(uri);
            long took = closeBounded(p, PROMPT);
            ms.add(took);
            if (took < 0) {
                problems.add("close " + i + " right after open did not return within " + PROMPT.toSeconds() + " s");
                return;
            }
        }
    }

    // ---- open on one thread racing close on another ----

    static void openRacingClose(String uri, int count) throws Exception {
        List<String> problems = new ArrayList<>();
        Map<String, Long> before = LiveObjects.live("Jnm");
        ExecutorService two = Executors.newFixedThreadPool(2, r -> {
            Thread t = new Thread(r, "race");
            t.setDaemon(true);
            return t;
        });
        AtomicInteger openedFirst = new AtomicInteger();
        int warmUp = 10;
        int threads = 0;
        int fds = 0;
        Map<String, Long> threadNames = Map.of();
        int run = 0;
        for (int i = -warmUp; i < count && problems.isEmpty(); i++) {
            if (i == 0) {
                threadNames = LiveObjects.threadNames();
                threads = LiveObjects.threads();
                fds = LiveObjects.fileDescriptors();
            }
            GstMediaDecodingPlayer p = new GstMediaDecodingPlayer();
            CyclicBarrier go = new CyclicBarrier(2);
            Future<?> open = two.submit(() -> {
                go.await();
                try {
                    p.open(uri);
                    openedFirst.incrementAndGet();
                } catch (IllegalStateException e) {
                    // close came first
                }
                return null;
            });
            Future<?> close = two.submit(() -> {
                go.await();
                p.close();
                return null;
            });
            for (Future<?> f : List.of(open, close)) {
                try {
                    f.get(WAIT.toMillis(), TimeUnit.MILLISECONDS);
                } catch (TimeoutException e) {
                    dump("race " + i);
                    problems.add("race " + i + ": " + (f == open ? "open" : "close") + " did not return (thread dump above)");
                } catch (java.util.concurrent.ExecutionException e) {
                    problems.add("race " + i + ": " + (f == open ? "open" : "close") + " threw " + e.getCause());
                }
            }
            if (problems.isEmpty() && !p.isClosed()) {
                problems.add("race " + i + ": the player is not closed");
            }
            if (i >= 0) {
                run++;
            }
        }
        String live = awaitReleased(before, RELEASE);
        if (live != null) {
            problems.add("native objects not freed: " + live);
        }
        ChildReport.report("races", run);
        ChildReport.report("opened.first", openedFirst.get());
        ChildReport.report("threads", threads + " " + LiveObjects.threads());
        ChildReport.report("threads.grown", LiveObjects.difference(LiveObjects.threadNames(), threadNames));
        ChildReport.report("fds", fds + " " + LiveObjects.fileDescriptors());
        ChildReport.report("problems", problems.isEmpty() ? "none" : String.join("; ", problems));
        two.shutdownNow();
    }

    // ---- pause inside the first frame, then start, again and again ----

    /*
     * The first frame comes while the pipeline completes its preroll, so a pause handed over
     * from there meets the pipeline's own move on to PLAYING; the player must still play on
     * at the next start. Repeated, since whether the two meet depends on timing.
     */
    static void pauseAtFirstFrameThenStart(String uri, int rounds) throws Exception {
        List<String> problems = new ArrayList<>();
        Map<String, Long> before = LiveObjects.live("Jnm");
        int played = 0;
        for (int round = 0; round < rounds && problems.isEmpty(); round++) {
            GstMediaDecodingPlayer p = new GstMediaDecodingPlayer();
            Probe probe = new Probe(Control.PAUSE, p);
            EventLog log = new EventLog();
            p.addListener(log);
            p.useFrameOutput((pixels, format) -> probe.fire());
            p.setAudioSink(new AudioRecorder());
            p.open(uri);
            p.start();
            if (!probe.returned.await(WAIT.toMillis(), TimeUnit.MILLISECONDS)) {
                problems.add("round " + round + ": no frame, or pause inside it did not return; events " + log);
            } else {
                Thread.sleep(300);
                p.start();
                if (log.await("endOfStream", WAIT)) {
                    played++;
                } else {
                    problems.add("round " + round + ": start after a pause inside the first frame did not play"
                            + " the clip to its end (position " + p.getPosition() + " ns); events " + log);
                }
            }
            if (closeBounded(p, PROMPT) < 0) {
                problems.add("round " + round + ": close did not return (thread dump above)");
            }
        }
        String live = awaitReleased(before, RELEASE);
        if (live != null) {
            problems.add("native objects not freed: " + live);
        }
        ChildReport.report("played", played);
        ChildReport.report("problems", problems.isEmpty() ? "none" : String.join("; ", problems));
    }

    // ---- control calls from several threads at once, then close ----

    static final int STORM_THREADS = 4;
    static final int STORM_CALLS = 400;

    static void controlStorm(String uri, int rounds) throws Exception {
        nextUri = uri;
        List<String> problems = Collections.synchronizedList(new ArrayList<>());
        Map<String, Long> before = LiveObjects.live("Jnm");
        AtomicInteger total = new AtomicInteger();
        for (int round = 0; round < rounds && problems.isEmpty(); round++) {
            GstMediaDecodingPlayer p = new GstMediaDecodingPlayer();
            p.addListener(new EventLog());
            p.useFrameOutput((pixels, format) -> { });
            p.setAudioSink(new AudioRecorder());
            p.open(uri);
            p.start();
            CountDownLatch enough = new CountDownLatch(STORM_CALLS);
            List<Thread> workers = new ArrayList<>();
            for (int k = 0; k < STORM_THREADS; k++) {
                Random random = new Random(round * 31L + k);
                int r = round;
                Thread t = new Thread(() -> {
                    while (true) {
                        try {
                            stormCall(p, random);
                        } catch (IllegalStateException e) {
                            if (!p.isClosed()) {
                                problems.add("round " + r + ": " + e);
                            }
                            return;
                        } catch (RuntimeException e) {
                            problems.add("round " + r + ": " + e);
                            return;
                        }
                        total.incrementAndGet();
                        enough.countDown();
                    }
                }, "storm-" + k);
                t.setDaemon(true);
                workers.add(t);
            }
            workers.forEach(Thread::start);
            if (!enough.await(WAIT.toMillis(), TimeUnit.MILLISECONDS)) {
                dump("storm round " + round);
                problems.add("round " + round + ": only " + (STORM_CALLS - enough.getCount())
                        + " control calls returned (thread dump above)");
            }
            if (closeBounded(p, PROMPT) < 0) {
                problems.add("round " + round + ": close during the calls did not return (thread dump above)");
            }
            for (Thread t : workers) {
                t.join(PROMPT.toMillis());
                if (t.isAlive()) {
                    dump("storm round " + round + " after close");
                    problems.add("round " + round + ": " + t.getName() + " still in a call after close");
                    break;
                }
            }
        }
        String live = awaitReleased(before, RELEASE);
        if (live != null) {
            problems.add("native objects not freed: " + live);
        }
        ChildReport.report("calls", total.get());
        ChildReport.report("problems", problems.isEmpty() ? "none" : String.join("; ", problems));
    }

    private static final double[] STORM_RATES = {0.5, 1.0, 2.0, -1.0};

    private static void stormCall(GstMediaDecodingPlayer p, Random random) {
        switch (random.nextInt(20)) {
            case 0:
                p.start();
                break;
            case 1:
                p.pause();
                break;
            case 2:
                p.seek(random.nextInt(1_000) * 1_000_000L);
                break;
            case 3:
                p.seek(random.nextInt(1_000) * 1_000_000L, true);
                break;
            case 4:
                p.rewind();
                break;
            case 5:
                p.stop();
                break;
            case 6:
                p.frameStep(1 + random.nextInt(3));
                break;
            case 7:
                p.setVolume(random.nextDouble());
                break;
            case 8:
                p.setMuted(random.nextBoolean());
                break;
            case 9:
                p.setRate(STORM_RATES[random.nextInt(STORM_RATES.length)]);
                break;
            case 10:
                p.setPositionInterval(random.nextInt(3) * 50);
                break;
            case 11:
                try {
                    selectTrack(p);
                } catch (IllegalArgumentException e) {
                    // the track list changed between reading it and selecting
                }
                break;
            case 12:
                p.setSubtitlesEnabled(random.nextBoolean());
                break;
            case 13:
                p.setLooping(random.nextBoolean());
                break;
            case 14:
                p.setNext(random.nextBoolean() ? nextUri : null);
                break;
            case 15:
                p.getState();
                break;
            case 16:
                p.getMetadata();
                break;
            case 17:
                p.getTracks();
                break;
            case 18:
                p.getPosition();
                break;
            default:
                p.getDuration();
                break;
        }
    }

    // ---- open/play/close cycles: threads, descriptors and objects stay flat ----

    static void cycles(String uri, int count) throws Exception {
        List<String> problems = new ArrayList<>();
        int warmUp = 5;
        playCycles(uri, warmUp, problems);
        LiveObjects.bareCycles(uri, warmUp);
        Map<String, Long> start = LiveObjects.live();
        Map<String, Long> threadNames = LiveObjects.threadNames();
        int threads = LiveObjects.threads();
        int fds = LiveObjects.fileDescriptors();
        long t0 = System.nanoTime();
        playCycles(uri, count, problems);
        ChildReport.report("cycles.ms", (System.nanoTime() - t0) / 1_000_000);
        String live = awaitReleased(start, RELEASE);
        Map<String, Long> afterPlayer = LiveObjects.live();
        int threadsAfter = LiveObjects.threads();
        int fdsAfter = LiveObjects.fileDescriptors();
        int bare = LiveObjects.bareCycles(uri, count);
        Map<String, Long> afterBare = LiveObjects.live();
        Map<String, Long> playerGrowth = LiveObjects.difference(afterPlayer, start);
        Map<String, Long> bareGrowth = LiveObjects.difference(afterBare, afterPlayer);
        ChildReport.report("threads", threads + " " + threadsAfter);
        ChildReport.report("threads.grown", LiveObjects.difference(LiveObjects.threadNames(), threadNames));
        ChildReport.report("fds", fds + " " + fdsAfter);
        ChildReport.report("player.growth", playerGrowth);
        ChildReport.report("bare.growth", bareGrowth);
        ChildReport.report("bare.cycles", bare);
        if (bare != count) {
            problems.add("the bare playbin reached PLAYING in " + bare + " of " + count + " cycles");
        }
        if (live != null) {
            problems.add("native objects of the library left: " + live);
        }
        List<String> excess = new ArrayList<>();
        playerGrowth.forEach((type, grown) -> {
            long allowed = type.startsWith("Jnm") ? 0 : Math.max(0, bareGrowth.getOrDefault(type, 0L));
            if (grown > allowed) {
                excess.add(type + " +" + grown + " (bare playbin: +" + allowed + ")");
            }
        });
        ChildReport.report("objects", excess.isEmpty() ? "ok" : String.join(", ", excess));
        ChildReport.report("problems", problems.isEmpty() ? "none" : String.join("; ", problems));
    }

    private static void playCycles(String uri, int count, List<String> problems) throws Exception {
        for (int i = 0; i < count; i++) {
            GstMediaDecodingPlayer p = new GstMediaDecodingPlayer();
            EventLog log = new EventLog();
            p.addListener(log);
            p.useFrameOutput((pixels, format) -> { });
            p.setAudioSink(new AudioRecorder());
            p.open(uri);
            p.start();
            if (!log.await("started", WAIT)) {
                problems.add("cycle " + i + " did not start: " + log);
            }
            if (closeBounded(p, PROMPT) < 0) {
                problems.add("cycle " + i + ": close did not return (thread dump above)");
                return;
            }
        }
    }

    // ---- helpers ----

    /**
     * Closes {@code p} on a thread of its own; returns how long it took in milliseconds, or -1
     * (after a thread dump) when it did not return within {@code bound}.
     */
    static long closeBounded(GstMediaDecodingPlayer p, Duration bound) throws InterruptedException {
        long start = System.nanoTime();
        Thread t = new Thread(p::close, "test-close");
        t.setDaemon(true);
        t.start();
        t.join(bound.toMillis());
        if (t.isAlive()) {
            dump("close");
            return -1;
        }
        return (System.nanoTime() - start) / 1_000_000;
    }

    /**
     * Waits until no type of the library has more live objects than in {@code before}; null
     * then, else the live objects of the library's types.
     */
    static String awaitReleased(Map<String, Long> before, Duration timeout) throws InterruptedException {
        long deadline = System.nanoTime() + timeout.toNanos();
        while (true) {
            Map<String, Long> now = LiveObjects.live("Jnm");
            boolean released = now.entrySet().stream()
                    .allMatch(e -> e.getValue() <= before.getOrDefault(e.getKey(), 0L));
            if (released) {
                return null;
            }
            if (System.nanoTime() > deadline) {
                // Pipelines kept alive, and messages that may be what keeps them.
                Map<String, Long> all = LiveObjects.live();
                return now + " (before: " + before + "; live since the start: GstPlayBin "
                        + all.getOrDefault("GstPlayBin", 0L) + ", GstMessage " + all.getOrDefault("GstMessage", 0L) + ")";
            }
            Thread.sleep(20);
        }
    }

    /** Prints the stacks of all Java threads. */
    static void dump(String what) {
        StringBuilder b = new StringBuilder("---- thread dump: " + what + " ----\n");
        for (Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
            Thread t = e.getKey();
            b.append('"').append(t.getName()).append("\" ").append(t.getState()).append('\n');
            for (StackTraceElement f : e.getValue()) {
                b.append("    at ").append(f).append('\n');
            }
        }
        b.append("---- end of thread dump ----\n");
        System.out.print(b);
        System.out.flush();
    }
}
