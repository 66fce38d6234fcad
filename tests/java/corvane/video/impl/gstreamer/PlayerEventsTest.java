package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.Media;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The events a player reports through its bus watch. */
class PlayerEventsTest {
    private static final Duration WAIT = Duration.ofSeconds(20);

    @Test
    void shortClipGivesOpenedStartedEndOfStreamOnTheLoopThread() throws Exception {
        EventLog log = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(Media.uri("short.ogg"));
                assertTrue(log.await("opened", WAIT), log.toString());
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                // The end changes nothing else: no further events while the player stays open.
                Thread.sleep(300);
                assertEquals(List.of("opened", "durationAvailable", "started", "endOfStream"), log.names());
            }
        });
        assertEquals(List.of("opened", "durationAvailable", "started", "endOfStream"), log.names(), "close adds no event");
        for (EventLog.Event e : log.events()) {
            assertEquals("gst-main-loop", e.thread.getName(), "event " + e + " on " + e.thread);
        }
        assertEquals(1, out.countOutLines("gst release"), out.toString());
        assertFalse(out.out.contains("Error: "), out.toString());
    }

    @Test
    void pauseAndResumeGiveStartedAgainAndKeepThePosition() throws Exception {
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(Media.uri("sample.mkv"));
                player.start();
                assertTrue(log.await("started", WAIT), log.toString());
                Thread.sleep(700);
                player.pause();
                long paused = awaitStablePosition(player);
                assertTrue(paused > 300_000_000L, "position while paused: " + paused);
                Thread.sleep(400);
                long stillPaused = player.getPosition();
                assertTrue(Math.abs(stillPaused - paused) < 50_000_000L,
                        "position moved while paused: " + paused + " -> " + stillPaused);
                player.start();
                assertTrue(log.await("started", 2, WAIT), log.toString());
                long resumed = player.getPosition();
                assertTrue(resumed >= paused - 50_000_000L && resumed < paused + 500_000_000L,
                        "resumed at " + resumed + " after pausing at " + paused);
                assertTrue(log.await("endOfStream", WAIT), log.toString());
            }
        });
        assertEquals(List.of("opened", "durationAvailable", "started", "started", "endOfStream"), log.names());
    }

    /**
     * All events, the state and position ones included, over open, pause, start and the end:
     * each state change before the event that goes with it (opened, paused, started,
     * endOfStream), position ticks only between
     * started() and the end, each later than the one before, and nothing after the end.
     */
    @Test
    void everyEventInOrderOverPauseStartAndEnd() throws Exception {
        EventLog log = EventLog.withControls();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setPositionInterval(100);
                player.open(Media.uri("ball.mkv"));
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                Thread.sleep(300);
            }
        });
        List<String> names = log.names();
        List<String> folded = new ArrayList<>();
        for (EventLog.Event e : log.events()) {
            String item = e.name.equals("stateChanged") ? "stateChanged(" + e.argument + ")" : e.name;
            if (!(item.equals("positionChanged") && !folded.isEmpty()
                    && folded.get(folded.size() - 1).equals("positionChanged..."))) {
                folded.add(item.equals("positionChanged") ? "positionChanged..." : item);
            }
        }
        assertEquals(List.of("stateChanged(NEW>OPENING)", "opened", "stateChanged(OPENING>PAUSED)", "paused",
                "durationAvailable", "stateChanged(PAUSED>PLAYING)", "started", "positionChanged...",
                "stateChanged(PLAYING>ENDED)", "endOfStream", "stateChanged(ENDED>CLOSED)"), folded, log.toString());
        // A 2 s clip ticked every 100 ms.
        List<Long> ticks = log.arguments("positionChanged").stream().map(Long::parseLong)
                .collect(Collectors.toList());
        assertTrue(ticks.size() >= 12 && ticks.size() <= 22, ticks.toString());
        for (int i = 1; i < ticks.size(); i++) {
            assertTrue(ticks.get(i) > ticks.get(i - 1), "ticks " + ticks);
        }
        assertTrue(ticks.get(ticks.size() - 1) <= 2_000_000_000L, ticks.toString());
        assertEquals(-1, names.indexOf("seekDone"), "no seek was asked for: " + log);
    }

    private static long awaitStablePosition(GstMediaDecodingPlayer player) throws InterruptedException {
        long last = player.getPosition();
        for (int i = 0; i < 50; i++) {
            Thread.sleep(50);
            long now = player.getPosition();
            if (now == last && now >= 0) {
                return now;
            }
            last = now;
        }
        return last;
    }

    /** FLAC and MP3 post duration-changed messages; each yields a call with the duration. */
    @ParameterizedTest
    @ValueSource(strings = {"tone.flac", "tone.mp3"})
    void durationChangedMessagesReachJavaWithTheDuration(String clip) throws Exception {
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(Media.uri(clip));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
            }
        });
        List<Long> durations = log.events().stream().filter(e -> e.name.equals("durationAvailable"))
                .map(e -> Long.parseLong(e.argument)).collect(Collectors.toList());
        assertFalse(durations.isEmpty(), "no durationAvailable for " + clip + ": " + log);
        for (long d : durations) {
            assertTrue(d > 900_000_000L && d < 1_100_000_000L, "duration " + d + " for a 1 s clip");
        }
        assertEquals(1, log.count("opened"));
    }

    /**
     * Ogg posts no duration-changed message at all; the duration is reported all the same, once,
     * after the preroll.
     */
    @Test
    void oggReportsItsDurationOnceAfterThePreroll() throws Exception {
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(Media.uri("short.ogg"));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                assertEquals(player.getDuration(), Long.parseLong(log.events().stream()
                        .filter(e -> e.name.equals("durationAvailable")).findFirst().orElseThrow().argument));
            }
        });
        assertEquals(1, log.count("durationAvailable"), log.toString());
    }

    /**
     * GStreamer posts several error messages for one failure: each still prints its "Error: "
     * line, but only the first reaches error(), with its text. The loop keeps running until
     * close.
     */
    @ParameterizedTest
    @ValueSource(strings = {"missing-file", "not-media", "undecodable"})
    void oneFailureGivesOneErrorWithTheFirstMessagesText(String kind, @TempDir Path dir) throws Exception {
        String uri;
        switch (kind) {
            case "missing-file":
                uri = Media.dir().resolve("does-not-exist.mkv").toUri().toString();
                break;
            case "not-media":
                uri = Media.uri("not-media.txt");
                break;
            default:
                // A Matroska header followed by noise: typefinding succeeds, demuxing fails.
                byte[] bytes = Files.readAllBytes(Media.file("short.mkv"));
                Random noise = new Random(1);
                for (int i = 400; i < bytes.length; i++) {
                    bytes[i] = (byte) noise.nextInt(256);
                }
                uri = Files.write(dir.resolve("noise.mkv"), bytes).toUri().toString();
        }
        EventLog log = EventLog.withControls();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(uri);
                player.start();
                assertTrue(log.await("error", WAIT), log.toString());
                Thread.sleep(500); // let the rest of the error messages arrive
                assertEquals(1, log.count("error"), log.toString());
                assertEquals(PlayerState.ERROR, player.getState());
                assertFalse(player.isClosed());
            }
        });
        List<String> errorLines = out.out.lines().filter(l -> l.startsWith("Error: "))
                .collect(Collectors.toList());
        List<String> messages = log.events().stream().filter(e -> e.name.equals("error"))
                .map(e -> e.argument).collect(Collectors.toList());
        assertEquals(1, messages.size(), out.toString() + log);
        assertTrue(errorLines.size() >= 2, "a failure that posts one message tests nothing: " + out);
        assertTrue(errorLines.get(0).startsWith("Error: " + messages.get(0) + " "),
                "line " + errorLines.get(0) + " vs message " + messages.get(0));
        assertEquals(0, log.count("endOfStream"));
        // The state says ERROR first, then the error arrives.
        List<String> seen = log.events().stream().map(EventLog.Event::toString).collect(Collectors.toList());
        int at = seen.indexOf("error(" + messages.get(0) + ")");
        assertTrue(at > 0 && seen.get(at - 1).matches("stateChanged\\(\\w+>ERROR\\)"), seen.toString());
        assertEquals(1, out.countOutLines("gst release"));
    }

    /**
     * A demuxer that fails while decodebin is still starting it: decodebin drops the errors it
     * posts meanwhile, and without them playbin waits for its streams for good. Every round of
     * a busy child JVM must still end in an error.
     */
    @Test
    void aDemuxerThatFailsWhileItIsStartedStillGivesAnError(@TempDir Path dir) throws Exception {
        byte[] bytes = Files.readAllBytes(Media.file("short.mkv"));
        Random noise = new Random(1);
        for (int i = 400; i < bytes.length; i++) {
            bytes[i] = (byte) noise.nextInt(256);
        }
        Path file = Files.write(dir.resolve("noise.mkv"), bytes);
        ChildJvm.Result r = ChildJvm.run(DroppedErrorChild.class, Map.of(), Duration.ofSeconds(300),
                file.toString(), "60");
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(r.out.contains("rounds 60"), r.toString());
    }

    @Test
    void aThrowingListenerDoesNotStopTheOthersOrLeaveAnExceptionPending() throws Exception {
        EventLog log = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(new PlayerListener() {
                    @Override
                    public void started() {
                        throw new IllegalStateException("listener failure on purpose");
                    }
                });
                player.addListener(log);
                player.open(Media.uri("short.ogg"));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
            }
        });
        assertEquals(List.of("opened", "durationAvailable", "started", "endOfStream"), log.names());
        assertTrue(out.err.contains("listener failure on purpose"), out.toString());
    }

    /**
     * A close from the application thread ends with the change to CLOSED heard, also when a
     * timer wakes the loop thread between the close's last state change and its end of the loop
     * (the old library ended the loop first within 70 rounds in each of seven runs on one busy
     * processor).
     */
    @Test
    void aCloseWhilePlayingAlwaysEndsInClosed() throws Exception {
        ChildJvm.Result r = ChildJvm.runOnOneProcessor(ClosedEventChild.class, Map.of(), Duration.ofSeconds(300),
                Media.uri("ball.mkv"), "150");
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(r.out.contains("rounds 150"), r.toString());
    }

    @Test
    void closeFromAListenerFreesThePlayerOnceTheLoopEnds() throws Exception {
        EventLog log = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.addListener(log);
            player.addListener(new PlayerListener() {
                @Override
                public void endOfStream() {
                    player.close();
                }
            });
            player.open(Media.uri("short.ogg"));
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (player.getPosition() != -1 || !player.isClosed()) {
                assertTrue(System.nanoTime() < deadline, "player not released");
                Thread.sleep(20);
            }
            Thread.sleep(200);
        });
        assertEquals(1, out.countOutLines("gst release"), out.toString());
    }

    @Test
    void twoPlayersAtOnceBothPlayToTheEndAndBothLoopsEnd() throws Exception {
        EventLog first = new EventLog();
        EventLog second = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer a = new GstMediaDecodingPlayer();
                 GstMediaDecodingPlayer b = new GstMediaDecodingPlayer()) {
                a.addListener(first);
                b.addListener(second);
                a.open(Media.uri("short.ogg"));
                b.open(Media.uri("short.mkv"));
                a.start();
                b.start();
                assertTrue(first.await("endOfStream", WAIT), first.toString());
                assertTrue(second.await("endOfStream", WAIT), second.toString());
            }
        });
        assertEquals(List.of("opened", "durationAvailable", "started", "endOfStream"), first.names());
        assertEquals(List.of("opened", "durationAvailable", "started", "endOfStream"), second.names());
        assertEquals(2, out.countOutLines("gst release"), out.toString());
    }
}
