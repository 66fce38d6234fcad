package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.FrameRecorder;
import corvane.video.impl.gstreamer.testing.Media;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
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
                        "stop")) {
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
        assertEquals(6, landed.size(), log.toString());
        assertEquals(800 * MS, landed.get(0), 1 * FRAME, table.toString());
        assertEquals(1020 * MS, landed.get(1), 1 * MS, table.toString());
        assertEquals(1020 * MS + 2 * FRAME, landed.get(2), FRAME, table.toString());
        assertEquals(0, landed.get(3), 1 * MS, table.toString());
        assertEquals(1500 * MS, landed.get(4), 1 * MS, table.toString());
        assertEquals(0, landed.get(5), 1 * MS, table.toString());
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
}
