package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.Media;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.Consumer;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * Controls made back to back take effect in the order they were made, whichever thread makes
 * them: the player ends where the last control says. Each row is made on a paused 8 s clip with
 * sound and picture, from the application thread, from inside a listener and from inside a
 * frame callback, first on a quiet machine and then with a busy loop on every core.
 */
class ControlOrderTest {
    private static final long MS = 1_000_000L;
    private static final Duration WAIT = Duration.ofSeconds(30);
    private static final String CLIP = "av8.mkv";

    /** Where a row's controls are made. */
    enum Site { APPLICATION, LISTENER, FRAME }

    /** One sequence of controls and where the player must end. */
    enum Row {
        SEEK_START_STOP(p -> {
            p.seek(2000 * MS);
            p.start();
            p.stop();
        }, PlayerState.PAUSED, 0, 150),
        SEEK_START_RATE_STOP(p -> {
            p.seek(2000 * MS);
            p.start();
            p.setRate(2);
            p.stop();
        }, PlayerState.PAUSED, 0, 150),
        SEEK_START_PAUSE(p -> {
            p.seek(2000 * MS);
            p.start();
            p.pause();
        }, PlayerState.PAUSED, 2000, 1000),
        START_STOP(p -> {
            p.start();
            p.stop();
        }, PlayerState.PAUSED, 0, 150),
        SEEK_START_PAUSE_STEP(p -> {
            p.seek(3000 * MS, true);
            p.start();
            p.pause();
            p.frameStep(1);
        }, PlayerState.PAUSED, 3000, 1000),
        SEEKS_COALESCE_TO_THE_LAST(p -> {
            for (int i = 1; i <= 20; i++) {
                p.seek(i * 100 * MS, true);
            }
            p.seek(5000 * MS, true);
        }, PlayerState.PAUSED, 5000, 100),
        PAUSE_START_TOGGLED_THEN_PAUSE(p -> {
            for (int i = 0; i < 10; i++) {
                p.start();
                p.pause();
            }
            p.seek(6000 * MS, true);
        }, PlayerState.PAUSED, 6000, 100),
        SEEK_THEN_START(p -> {
            p.seek(4000 * MS, true);
            p.start();
        }, PlayerState.PLAYING, 4000, 3000);

        final Consumer<GstMediaDecodingPlayer> controls;
        final PlayerState state;
        final long positionMs;
        final long slackMs;

        Row(Consumer<GstMediaDecodingPlayer> controls, PlayerState state, long positionMs, long slackMs) {
            this.controls = controls;
            this.state = state;
            this.positionMs = positionMs;
            this.slackMs = slackMs;
        }
    }

    private static final List<Thread> busy = new ArrayList<>();
    private static final AtomicBoolean loaded = new AtomicBoolean();

    @BeforeAll
    static void busyLoops() {
        for (int i = 0; i < Runtime.getRuntime().availableProcessors(); i++) {
            Thread t = new Thread(() -> {
                long x = 0;
                while (!Thread.currentThread().isInterrupted()) {
                    if (loaded.get()) {
                        x += System.nanoTime() % 7;
                    } else {
                        try {
                            Thread.sleep(5);
                        } catch (InterruptedException e) {
                            return;
                        }
                    }
                }
                if (x == 42) {
                    System.out.print("");
                }
            }, "busy-" + i);
            t.setDaemon(true);
            t.start();
            busy.add(t);
        }
    }

    @AfterAll
    static void stopLoops() {
        busy.forEach(Thread::interrupt);
    }

    /** A player paused on the clip, and a way to make controls from each site. */
    private static final class Rig implements AutoCloseable {
        final GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        final EventLog log = EventLog.withControls();
        volatile Runnable onFrame;
        volatile Runnable onSeekDone;

        Rig() throws Exception {
            player.addListener(log);
            player.addListener(new PlayerListener() {
                @Override
                public void seekDone(long positionNanos) {
                    Runnable r = onSeekDone;
                    onSeekDone = null;
                    if (r != null) {
                        r.run();
                    }
                }
            });
            player.useFrameOutput((pixels, format) -> {
                Runnable r = onFrame;
                onFrame = null;
                if (r != null) {
                    r.run();
                }
            });
            player.setAudioSink(new AudioRecorder());
            player.open(Media.uri(CLIP));
            player.pause();
            settle(PlayerState.PAUSED, -1, 0);
        }

        /** Makes the row's controls from {@code site} and returns once they have all been made. */
        void make(Row row, Site site) throws Exception {
            CountDownLatch made = new CountDownLatch(1);
            Runnable controls = () -> {
                row.controls.accept(player);
                made.countDown();
            };
            switch (site) {
                case APPLICATION:
                    controls.run();
                    break;
                case LISTENER:
                    onSeekDone = controls;
                    player.seek(500 * MS, true);
                    break;
                case FRAME:
                    onFrame = controls;
                    player.frameStep(1);
                    break;
                default:
                    throw new AssertionError(site);
            }
            assertTrue(made.await(WAIT.toSeconds(), TimeUnit.SECONDS), "the controls were made: " + log);
        }

        /**
         * Waits for the state, then checks the position: within slack of the wanted one while
         * paused (and standing still), or at least the wanted one while playing.
         */
        void settle(PlayerState state, long positionMs, long slackMs) throws Exception {
            long end = System.nanoTime() + WAIT.toNanos();
            String last = "";
            while (System.nanoTime() < end) {
                PlayerState s = player.getState();
                long p1 = player.getPosition();
                Thread.sleep(300);
                long p2 = player.getPosition();
                last = s + " at " + p1 / MS + " then " + p2 / MS + " ms";
                boolean still = p1 == p2;
                boolean there;
                if (positionMs < 0) {
                    there = true;
                } else if (state == PlayerState.PLAYING) {
                    there = p2 / MS >= positionMs && p2 > p1;
                } else {
                    there = Math.abs(p2 / MS - positionMs) <= slackMs;
                }
                if (s == state && there && (state != PlayerState.PAUSED || still)
                        && player.getState() == state) {
                    return;
                }
            }
            fail("wanted " + state + " at " + positionMs + " ms, got " + last + "; events "
                    + log.names().stream().collect(Collectors.joining(" ")));
        }

        @Override
        public void close() {
            player.close();
        }
    }

    private static void runTable(Site site) throws Exception {
        try (Rig rig = new Rig()) {
            for (Row row : Row.values()) {
                rig.make(row, site);
                try {
                    rig.settle(row.state, row.positionMs, row.slackMs);
                } catch (AssertionError e) {
                    throw new AssertionError(row + " from " + site + (loaded.get() ? " under load" : "") + ": "
                            + e.getMessage(), e);
                }
                assertEquals(0, rig.log.count("error"), rig.log.toString());
                // Back to a paused player for the next row.
                rig.player.pause();
                rig.settle(PlayerState.PAUSED, -1, 0);
            }
        }
    }

    @ParameterizedTest
    @EnumSource(Site.class)
    void everyRowEndsAsMadeQuietly(Site site) throws Exception {
        loaded.set(false);
        runTable(site);
    }

    @ParameterizedTest
    @EnumSource(Site.class)
    void everyRowEndsAsMadeUnderLoad(Site site) throws Exception {
        loaded.set(true);
        try {
            runTable(site);
        } finally {
            loaded.set(false);
        }
    }

    /**
     * A listener's control, then the application's once the listener has signalled: the
     * application's comes second and wins.
     */
    @ParameterizedTest
    @EnumSource(names = {"APPLICATION"})
    void aListenersControlThenTheApplicationsEndsAsTheApplicationSays(Site unused) throws Exception {
        for (boolean load : new boolean[] {false, true}) {
            loaded.set(load);
            try (Rig rig = new Rig()) {
                for (int r = 0; r < 4; r++) {
                    final int round = r;
                    CountDownLatch started = new CountDownLatch(1);
                    rig.onSeekDone = () -> {
                        rig.player.start();
                        started.countDown();
                        long until = System.nanoTime() + 200 * MS * (round % 2); // work in the listener
                        while (System.nanoTime() < until) {
                            Thread.onSpinWait();
                        }
                    };
                    rig.player.seek(1000 * MS, true);
                    assertTrue(started.await(30, TimeUnit.SECONDS));
                    rig.player.pause();
                    rig.settle(PlayerState.PAUSED, -1, 0);
                }
            } finally {
                loaded.set(false);
            }
        }
    }

    /** A seek from the end plays on from there, with no pause reported on the way. */
    @ParameterizedTest
    @EnumSource(names = {"APPLICATION"})
    void aSeekFromTheEndPlaysOnWithoutAPause(Site unused) throws Exception {
        for (boolean load : new boolean[] {false, true}) {
            loaded.set(load);
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                EventLog log = EventLog.withControls();
                player.addListener(log);
                player.useFrameOutput((pixels, format) -> {});
                player.setAudioSink(new AudioRecorder());
                player.open(Media.uri("av.mkv"));
                player.start();
                for (int round = 1; round <= 5; round++) {
                    assertTrue(log.await("endOfStream", round, WAIT), log.toString());
                    int before = log.events().size();
                    player.seek(1500 * MS);
                    assertTrue(log.await("endOfStream", round + 1, WAIT), log.toString());
                    List<String> after = log.events().subList(before, log.events().size()).stream()
                            .filter(e -> e.name.equals("stateChanged") || e.name.equals("paused"))
                            .map(e -> e.name + (e.argument == null ? "" : "(" + e.argument + ")"))
                            .collect(Collectors.toList());
                    assertEquals(List.of("stateChanged(ENDED>PLAYING)", "stateChanged(PLAYING>ENDED)"), after,
                            "round " + round + (load ? " under load" : ""));
                }
            } finally {
                loaded.set(false);
            }
        }
    }
}
