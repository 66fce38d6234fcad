package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.FrameRecorder;
import corvane.video.impl.gstreamer.testing.Media;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.Consumer;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;
import tev.media.NativeMediaSystemException;

/** The player's state, its state events, seekDone and positionChanged, and open's checks. */
class PlayerStateTest {
    private static final Duration WAIT = Duration.ofSeconds(20);
    private static final long MS = 1_000_000L;
    private static final long FRAME = 40 * MS;

    /** Records getState() as each stateChanged arrives, to compare the two. */
    private static final class StateProbe implements PlayerListener {
        final List<String> seen = new ArrayList<>();
        GstMediaDecodingPlayer player;

        @Override
        public synchronized void stateChanged(PlayerState from, PlayerState to) {
            seen.add(to + "=" + player.getState());
        }
    }

    private static List<String> states(EventLog log) {
        return log.arguments("stateChanged");
    }

    /** The states over open, start, pause, seek, stop, start to the end, and close. */
    @Test
    void stateSequenceOverALifetime() throws Exception {
        EventLog log = EventLog.withControls();
        StateProbe probe = new StateProbe();
        List<String> table = new ArrayList<>();
        FdCapture.Output out = FdCapture.capture(() -> {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            probe.player = player;
            player.addListener(log);
            player.addListener(probe);
            Consumer<String> step = what -> table.add(what + ": " + player.getState());
            step.accept("new");
            player.open(Media.uri("short.mkv"));
            assertTrue(log.awaitCondition(l -> states(log).contains("NEW>OPENING"), WAIT), log.toString());
            step.accept("open");
            player.start();
            assertTrue(log.awaitCondition(l -> states(log).contains("OPENING>PLAYING"), WAIT), log.toString());
            step.accept("start");
            player.pause();
            assertTrue(log.await("paused", WAIT), log.toString());
            step.accept("pause");
            player.seek(500 * MS);
            assertTrue(log.await("seekDone", WAIT), log.toString());
            step.accept("seek");
            player.stop();
            assertTrue(log.await("seekDone", 2, WAIT), log.toString());
            step.accept("stop");
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            step.accept("end");
            player.close();
            step.accept("close");
        });
        assertEquals(List.of("new: NEW", "open: OPENING", "start: PLAYING", "pause: PAUSED", "seek: PAUSED",
                "stop: PAUSED", "end: ENDED", "close: CLOSED"), table, log.toString());
        assertEquals(List.of("NEW>OPENING", "OPENING>PLAYING", "PLAYING>PAUSED", "PAUSED>PLAYING", "PLAYING>ENDED",
                "ENDED>CLOSED"), states(log), log.toString());
        // getState() agrees with each event as it arrives.
        for (String s : probe.seen) {
            String[] parts = s.split("=");
            assertEquals(parts[0], parts[1], probe.seen.toString());
        }
        assertEquals(List.of("0"), log.arguments("seekDone").subList(1, 2), log.toString());
        assertEquals(1, log.count("paused"), log.toString());
        for (EventLog.Event e : log.events()) {
            assertEquals("gst-main-loop", e.thread.getName(), "event " + e + " on " + e.thread);
        }
        assertFalse(out.out.contains("Error: "), out.toString());
    }

    /** ENDED holds while the player pauses at the end by itself, and a seek from there plays on. */
    @Test
    void endedHoldsUntilTheUserSeeks() throws Exception {
        EventLog log = EventLog.withControls();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(Media.uri("short.ogg"));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                Thread.sleep(300);
                assertEquals(PlayerState.ENDED, player.getState(), log.toString());
                player.seek(200 * MS);
                assertTrue(log.await("endOfStream", 2, WAIT), log.toString());
                assertEquals(PlayerState.ENDED, player.getState(), log.toString());
            }
        });
        List<String> states = states(log);
        assertEquals(List.of("NEW>OPENING", "OPENING>PLAYING", "PLAYING>ENDED", "ENDED>PLAYING", "PLAYING>ENDED",
                "ENDED>CLOSED"), states, log.toString());
        assertEquals(0, log.count("paused"), log.toString());
    }

    /** Each kind of seek reports where it landed. */
    @Test
    void seekDoneAfterEachSeekKindWithTheLandedPosition() throws Exception {
        EventLog log = EventLog.withControls();
        FrameRecorder frames = new FrameRecorder();
        List<String> table = new ArrayList<>();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput(frames);
                player.open(Media.uri("ball.mkv"));
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
                int n = 0;
                for (String kind : List.of("seek 800 ms", "exact 1020 ms", "step 2", "rewind", "exact 1500 ms",
                        "stop", "exact -5 ms", "seek 99999 ms", "exact 700 ms")) {
                    String[] w = kind.split(" ");
                    switch (w[0]) {
                        case "seek":
                            player.seek(Long.parseLong(w[1]) * MS);
                            break;
                        case "exact":
                            player.seek(Long.parseLong(w[1]) * MS, true);
                            break;
                        case "step":
                            player.frameStep(Integer.parseInt(w[1]));
                            break;
                        case "rewind":
                            player.rewind();
                            break;
                        default:
                            player.stop();
                    }
                    n++;
                    assertTrue(log.await("seekDone", n, WAIT), kind + ": " + log);
                    long landed = Long.parseLong(log.arguments("seekDone").get(n - 1));
                    table.add(kind + " -> " + landed / MS + " ms, position " + player.getPosition() / MS + " ms");
                }
            }
        });
        System.out.println(String.join("\n", table));
        List<Long> landed = log.arguments("seekDone").stream().map(Long::parseLong).collect(Collectors.toList());
        assertEquals(9, landed.size(), log.toString());
        assertEquals(800 * MS, landed.get(0), 1 * FRAME, table.toString());
        assertEquals(1020 * MS, landed.get(1), 1 * MS, table.toString());
        assertEquals(1020 * MS + 2 * FRAME, landed.get(2), FRAME, table.toString());
        assertEquals(0, landed.get(3), 1 * MS, table.toString());
        assertEquals(1500 * MS, landed.get(4), 1 * MS, table.toString());
        assertEquals(0, landed.get(5), 1 * MS, table.toString());
        // Clamped: below the start to the start, past the end to the end (the 2 s clip's last
        // frame starts at 1960 ms), and the player seeks on from there.
        assertEquals(0, landed.get(6), 1 * MS, table.toString());
        assertEquals(2000 * MS, landed.get(7), FRAME, table.toString());
        assertEquals(700 * MS, landed.get(8), 1 * MS, table.toString());
    }

    /**
     * A seek made right after a pause while playing: the pause completes first, on its own, and
     * that is not the seek's landing. One seekDone follows, with the seek's position.
     */
    @ParameterizedTest(name = "seek {0} ms right after pause")
    @ValueSource(longs = {400, 1200})
    void seekRightAfterPauseReportsTheSeeksOwnLanding(long targetMs) throws Exception {
        EventLog log = EventLog.withControls();
        long[] position = new long[1];
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput(new FrameRecorder());
                player.open(Media.uri("ball.mkv"));
                player.start();
                assertTrue(log.await("positionChanged", 2, WAIT), log.toString());
                player.pause();
                player.seek(targetMs * MS, true);
                assertTrue(log.await("seekDone", WAIT), log.toString());
                Thread.sleep(500);
                position[0] = player.getPosition();
            }
        });
        assertEquals(List.of(Long.toString(targetMs * MS)), log.arguments("seekDone"), log.toString());
        assertEquals(targetMs * MS, position[0], MS);
    }

    @Test
    void positionTicksWhilePlayingOnlyAndIntervalZeroTurnsThemOff() throws Exception {
        EventLog log = EventLog.withControls();
        int[] ticksWhilePaused = new int[1];
        int[] ticksWhenOff = new int[1];
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setPositionInterval(100);
                player.open(Media.uri("redball.mkv"));
                player.start();
                assertTrue(log.await("positionChanged", 5, WAIT), log.toString());
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
                long before = log.count("positionChanged");
                Thread.sleep(500);
                ticksWhilePaused[0] = (int) (log.count("positionChanged") - before);
                player.setPositionInterval(0);
                player.start();
                assertTrue(log.await("started", 2, WAIT), log.toString());
                before = log.count("positionChanged");
                Thread.sleep(500);
                ticksWhenOff[0] = (int) (log.count("positionChanged") - before);
            }
        });
        assertEquals(0, ticksWhilePaused[0], log.toString());
        assertEquals(0, ticksWhenOff[0], log.toString());
        List<Long> ticks = log.arguments("positionChanged").stream().map(Long::parseLong).collect(Collectors.toList());
        for (int i = 1; i < ticks.size(); i++) {
            assertTrue(ticks.get(i) >= ticks.get(i - 1), "positions went back: " + ticks);
        }
        assertTrue(ticks.get(ticks.size() - 1) > 300 * MS, ticks.toString());
    }

    /** Strings that are not URIs, or name no readable scheme, are refused by open itself. */
    @ParameterizedTest
    @ValueSource(strings = {"", "not a uri", "/plain/path.ogg", "relative/clip.ogg", "nosuchscheme://nowhere/clip.mkv"})
    void openRefusesWhatIsNotAPlayableUriAndCanBeOpenedAgain(String uri) throws Exception {
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                NativeMediaSystemException e = assertThrows(NativeMediaSystemException.class, () -> player.open(uri));
                System.out.println("open(\"" + uri + "\"): " + e.getMessage());
                if (uri.startsWith("nosuchscheme")) {
                    assertTrue(e.getMessage().contains("nosuchscheme"), e.getMessage());
                } else {
                    assertTrue(e.getMessage().contains("open(Path)"), e.getMessage());
                }
                assertEquals(PlayerState.NEW, player.getState());
                player.open(Media.uri("short.ogg"));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
            }
        });
        assertEquals(0, log.count("error"), log.toString());
    }

    /** open(Path) escapes every character of the name into the URI, and GStreamer finds the file. */
    @ParameterizedTest
    @ValueSource(strings = {"with space.ogg", "hash#and?query.ogg", "per%20cent.ogg", "été ünïcode.ogg",
            "emoji \uD83C\uDFAC.ogg"})
    void openPathFindsFilesWithAwkwardNames(String name, @TempDir Path dir) throws Exception {
        Path file = Files.copy(Media.file("short.ogg"), dir.resolve(name));
        EventLog log = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(file);
                player.start();
                assertTrue(log.awaitCondition(l -> l.stream().anyMatch(e -> e.name.equals("endOfStream")
                        || e.name.equals("error")), WAIT), log.toString());
            }
        });
        assertEquals(0, log.count("error"), log + "\n" + out);
        assertEquals(1, log.count("endOfStream"), log.toString());
    }

    @Test
    void settingsAreCheckedAndKeptBeforeOpen() throws Exception {
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        {
            assertEquals(1.0, player.getVolume());
            assertEquals(1.0, player.getRate());
            assertFalse(player.isMuted());
            assertEquals(PlayerState.NEW, player.getState());
            for (double bad : new double[] {-0.01, 1.01, Double.NaN, Double.POSITIVE_INFINITY}) {
                assertThrows(IllegalArgumentException.class, () -> player.setVolume(bad), "volume " + bad);
            }
            for (double bad : new double[] {0, -0.0, Double.NaN, Double.NEGATIVE_INFINITY, 100, 0.001}) {
                assertThrows(IllegalArgumentException.class, () -> player.setRate(bad), "rate " + bad);
            }
            assertThrows(IllegalArgumentException.class, () -> player.setPositionInterval(-1));
            assertEquals(1.0, player.getVolume());
            assertEquals(1.0, player.getRate());
            player.setVolume(0.25);
            player.setMuted(true);
            player.setRate(-1.5);
            assertEquals(0.25, player.getVolume());
            assertTrue(player.isMuted());
            assertEquals(-1.5, player.getRate());
            player.close();
            assertEquals(PlayerState.CLOSED, player.getState());
            assertThrows(IllegalStateException.class, () -> player.setVolume(0.5));
            assertThrows(IllegalStateException.class, () -> player.setRate(2));
            assertThrows(IllegalStateException.class, player::stop);
        }
    }

    /**
     * A stop made from a frame callback while playing, round after round in a child on one busy
     * processor: the player's loop thread can be held off between the stop's seek and its pause,
     * and the pipeline play on from the start meanwhile (the old library landed 90 ms in, within
     * 40 rounds in five runs of five). Every stop still lands at the start and stays there.
     */
    @Test
    void aStopFromAFrameCallbackOnABusyMachineLandsAtTheStart() throws Exception {
        ChildJvm.Result r = ChildJvm.runOnOneProcessor(StopFromCallbackChild.class, Map.of(),
                Duration.ofSeconds(300), Media.uri("sample.mkv"), "80");
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(r.out.contains("rounds 80"), r.toString());
    }

    /**
     * The new controls called from inside a listener (loop thread) or a frame callback
     * (streaming thread) return at once and then take effect.
     */
    @ParameterizedTest(name = "{1} from {0}")
    @CsvSource({"listener, stop", "listener, exact", "listener, rate", "listener, volume", "frame, stop",
        "frame, exact", "frame, rate", "frame, volume", "audio, stop", "audio, exact", "audio, rate",
        "audio, volume", "listener, sequence", "frame, sequence", "audio, sequence", "listener, interval",
        "frame, interval", "audio, interval"})
    void controlsFromCallbacksReturnAtOnceAndTakeEffect(String where, String control) throws Exception {
        EventLog log = EventLog.withControls();
        FrameRecorder frames = new FrameRecorder();
        long[] took = {-1};
        long[] calledAt = {-1};
        long[] endedAt = {-1};
        AudioRecorder[] sink = new AudioRecorder[1];
        Object[] queried = new Object[3];
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                Runnable action = () -> {
                    long t = System.nanoTime();
                    calledAt[0] = t;
                    queried[0] = player.getState();
                    queried[1] = player.getPosition();
                    queried[2] = player.getDuration();
                    switch (control) {
                        case "stop":
                            player.stop();
                            break;
                        case "exact":
                            player.seek(500 * MS, true);
                            break;
                        case "rate":
                            player.setRate(2.0);
                            break;
                        case "interval":
                            player.setPositionInterval(50);
                            break;
                        case "sequence":
                            player.seek(1500 * MS, true);
                            player.pause();
                            player.seek(500 * MS, true);
                            break;
                        default:
                            player.setVolume(0.5);
                            player.setMuted(true);
                    }
                    took[0] = System.nanoTime() - t;
                };
                boolean[] done = {false};
                Runnable once = () -> {
                    synchronized (done) {
                        if (done[0]) {
                            return;
                        }
                        done[0] = true;
                    }
                    action.run();
                };
                if (where.equals("listener")) {
                    player.addListener(new PlayerListener() {
                        @Override
                        public void started() {
                            once.run();
                        }
                    });
                    sink[0] = new AudioRecorder();
                } else if (where.equals("audio")) {
                    // Inside a write, on the audio sink's ring-buffer thread.
                    sink[0] = new AudioRecorder((index, offered) -> {
                        if (index >= 5 && player.getState() == PlayerState.PLAYING) {
                            once.run();
                        }
                        return offered;
                    });
                } else {
                    frames.onFrame(() -> {
                        if (player.getState() == PlayerState.PLAYING) {
                            once.run();
                        }
                    });
                    sink[0] = new AudioRecorder();
                }
                player.addListener(log);
                player.useFrameOutput(frames);
                player.setAudioSink(sink[0]);
                // 3 s of colour bars and a tone.
                player.open(Media.uri("sample.mkv"));
                player.start();
                switch (control) {
                    case "stop":
                        assertTrue(log.await("seekDone", WAIT), log.toString());
                        assertEquals("0", log.arguments("seekDone").get(0));
                        assertTrue(log.await("paused", WAIT), log.toString());
                        break;
                    case "exact":
                        assertTrue(log.await("seekDone", WAIT), log.toString());
                        // Landed while playing: the position has moved on a little when asked.
                        assertEquals(500 * MS, Long.parseLong(log.arguments("seekDone").get(0)), FRAME);
                        assertTrue(log.await("endOfStream", WAIT), log.toString());
                        break;
                    case "sequence":
                        // Carried out in the order made: paused where the last seek went.
                        assertTrue(log.await("paused", WAIT), log.toString());
                        assertTrue(log.awaitCondition(l -> {
                            List<String> landed = log.arguments("seekDone");
                            return !landed.isEmpty()
                                    && Math.abs(Long.parseLong(landed.get(landed.size() - 1)) - 500 * MS) <= MS;
                        }, WAIT), log.toString());
                        Thread.sleep(300);
                        assertEquals(PlayerState.PAUSED, player.getState(), log.toString());
                        assertEquals(500 * MS, player.getPosition(), MS, log.toString());
                        break;
                    default:
                        assertTrue(log.await("endOfStream", WAIT), log.toString());
                }
                endedAt[0] = System.nanoTime();
            }
        });
        assertTrue(took[0] >= 0, "the control was never called");
        assertTrue(took[0] < 500 * MS, control + " from the " + where + " took " + took[0] / MS + " ms");
        // The queries answer from inside the callback too.
        assertEquals(PlayerState.PLAYING, queried[0], "getState() from the " + where);
        assertTrue((Long) queried[1] >= 0, "getPosition() from the " + where + ": " + queried[1]);
        assertEquals(3000 * MS, (Long) queried[2], 50 * MS, "getDuration() from the " + where);
        long rest = (endedAt[0] - calledAt[0]) / MS;
        if (control.equals("rate")) {
            // Called early in a 3 s clip: at rate 2 the rest takes about 1.5 s.
            assertTrue(rest < 2200, "rate 2 from the " + where + ": the rest took " + rest + " ms");
        } else if (control.equals("interval")) {
            // Early in a 3 s clip: about 55 ticks at 50 ms, against 12 at the default 250 ms.
            long ticks = log.count("positionChanged");
            assertTrue(ticks >= 35, "ticks after setPositionInterval(50) from the " + where + ": " + ticks);
        } else if (control.equals("volume")) {
            // Muted from early on: the last second the sink received is silent.
            byte[] stream = sink[0].offeredStream();
            AudioRecorder.Open open = sink[0].opens().get(0);
            int second = open.rate * open.bytesPerFrame;
            assertTrue(stream.length > 2 * second, "received " + stream.length + " bytes");
            assertEquals(0, PlaybackRateTest.loudestTop16(stream, stream.length - second, stream.length, open),
                    "muted from the " + where);
        }
    }
}
