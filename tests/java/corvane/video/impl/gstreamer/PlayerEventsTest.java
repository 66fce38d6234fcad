package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.Media;
import java.time.Duration;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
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
                assertEquals(List.of("opened", "started", "endOfStream"), log.names());
            }
        });
        assertEquals(List.of("opened", "started", "endOfStream"), log.names(), "close adds no event");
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
        assertEquals(List.of("opened", "started", "started", "endOfStream"), log.names());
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

    @Test
    void oggPostsNoDurationChangedSoNoDurationAvailable() throws Exception {
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(Media.uri("short.ogg"));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                // Reaching PAUSED or PLAYING queries nothing, yet the duration is known.
                assertTrue(player.getDuration() > 0);
            }
        });
        assertEquals(0, log.count("durationAvailable"), log.toString());
    }

    /**
     * Every error message prints one "Error: " line and makes one error() call with the same
     * text, and the loop keeps running until close.
     */
    @ParameterizedTest
    @ValueSource(strings = {"nosuchscheme://nowhere/clip.mkv", "missing-file", "not-media"})
    void errorsArePrintedAndReportedWithTheSameText(String kind) throws Exception {
        String uri;
        switch (kind) {
            case "missing-file":
                uri = Media.dir().resolve("does-not-exist.mkv").toUri().toString();
                break;
            case "not-media":
                uri = Media.uri("not-media.txt");
                break;
            default:
                uri = kind;
        }
        EventLog log = new EventLog();
        GstMediaDecodingPlayer[] holder = new GstMediaDecodingPlayer[1];
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                holder[0] = player;
                player.addListener(log);
                player.open(uri);
                player.start();
                assertTrue(log.await("error", WAIT), log.toString());
                Thread.sleep(500); // let the rest of the error messages arrive
                assertFalse(player.isClosed());
                // The loop still runs: a pause posts nothing Java sees, but the loop must
                // still dispatch close's change to NULL, which the close below waits for.
            }
        });
        List<String> errorLines = out.out.lines().filter(l -> l.startsWith("Error: "))
                .collect(Collectors.toList());
        List<String> messages = log.events().stream().filter(e -> e.name.equals("error"))
                .map(e -> e.argument).collect(Collectors.toList());
        assertEquals(errorLines.size(), messages.size(), out.toString() + log);
        for (int i = 0; i < messages.size(); i++) {
            assertTrue(errorLines.get(i).startsWith("Error: " + messages.get(i) + " "),
                    "line " + errorLines.get(i) + " vs message " + messages.get(i));
        }
        if (kind.startsWith("nosuchscheme")) {
            assertEquals(1, messages.size(), "an unknown scheme gives exactly one error: " + messages);
        }
        assertEquals(0, log.count("endOfStream"));
        assertEquals(1, out.countOutLines("gst release"));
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
        assertEquals(List.of("opened", "started", "endOfStream"), log.names());
        assertTrue(out.err.contains("listener failure on purpose"), out.toString());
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
        assertEquals(List.of("opened", "started", "endOfStream"), first.names());
        assertEquals(List.of("opened", "started", "endOfStream"), second.names());
        assertEquals(2, out.countOutLines("gst release"), out.toString());
    }
}
