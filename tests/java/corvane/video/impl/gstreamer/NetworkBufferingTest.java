package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ContentLog;
import corvane.video.impl.gstreamer.testing.GstLaunch;
import corvane.video.impl.gstreamer.testing.MediaHttpServer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** A stream from a local HTTP server that stalls or drops the connection part-way. */
class NetworkBufferingTest {
    private static final Duration WAIT = Duration.ofSeconds(60);

    @TempDir
    static Path dir;
    static byte[] media;

    @BeforeAll
    static void makeMedia() throws Exception {
        Path mkv = dir.resolve("stream.mkv");
        GstLaunch.make(mkv, "videotestsrc", "num-buffers=250", "pattern=ball", "!",
                "video/x-raw,width=320,height=240,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "audiotestsrc", "num-buffers=431", "!", "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!",
                "vorbisenc", "!", "queue", "!", "mux.", "matroskamux", "name=mux", "!", "filesink", "location=" + mkv);
        media = Files.readAllBytes(mkv);
    }

    @Test
    void aThrottledServerHoldsThePlayerEachTimeTheBufferRunsLow() throws Exception {
        // The 10 s file at 70 % of the rate it plays at, after a first tenth at once: once the
        // buffer is full the player drains it faster than it fills, again and again.
        int rate = media.length / 10 * 7 / 10;
        ContentLog log = new ContentLog();
        try (MediaHttpServer server = new MediaHttpServer(media, media.length / 10,
                        MediaHttpServer.Mode.THROTTLE, rate);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(server.uri());
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        }
        System.out.println("throttled: " + log);
        assertEquals(List.of(), log.events("error"));
        // Every time the buffer runs low while playing, the player pauses before it plays on, and
        // it plays on only once the buffer is full.
        boolean playing = false;
        boolean held = false;
        int holds = 0;
        for (ContentLog.Event e : log.events()) {
            switch (e.name) {
            case "buffering":
                int percent = (int) e.argument;
                assertTrue(percent >= 0 && percent <= 100, log.toString());
                assertEquals("gst-main-loop", e.thread.getName());
                if (percent < 100 && playing) {
                    held = true;
                    holds++;
                } else if (percent == 100) {
                    held = false;
                }
                break;
            case "paused":
                playing = false;
                break;
            case "started":
                assertFalse(held, "played on before the buffer was full: " + log);
                playing = true;
                break;
            default:
                break;
            }
        }
        assertTrue(holds >= 1, "the buffer never ran low while playing: " + log);
    }

    @Test
    void aStallHoldsThePlayerPausedAndItPlaysOnByItself() throws Exception {
        ContentLog log = new ContentLog();
        try (MediaHttpServer server = new MediaHttpServer(media, media.length * 6 / 10, MediaHttpServer.Mode.STALL);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(server.uri());
            player.start();
            assertTrue(log.await("started", WAIT), log.toString());
            int startedBefore = (int) log.count("started");
            // The player runs out of data at the stall: it reports the buffer emptying and pauses.
            assertTrue(log.awaitCondition(l -> l.stream().skip(indexOfFirst(l, "started"))
                    .anyMatch(e -> e.name.equals("buffering") && (int) e.argument < 100), WAIT), log.toString());
            assertTrue(awaitState(player, PlayerState.PAUSED), player.getState() + " " + log);
            long held = player.getPosition();
            Thread.sleep(500);
            assertEquals(PlayerState.PAUSED, player.getState(), log.toString());
            assertTrue(Math.abs(player.getPosition() - held) < 50_000_000L, "position moved while held");
            server.resume();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertTrue(log.count("started") > startedBefore, "played on by itself: " + log);
        }
        List<ContentLog.Event> events = log.events();
        int lastLow = -1;
        int fullAfter = -1;
        for (int i = 0; i < events.size(); i++) {
            ContentLog.Event e = events.get(i);
            if (e.name.equals("buffering") && (int) e.argument < 100) {
                lastLow = i;
            }
            if (e.name.equals("buffering") && (int) e.argument == 100 && lastLow >= 0) {
                fullAfter = i;
            }
            if (e.name.equals("buffering")) {
                assertEquals("gst-main-loop", e.thread.getName());
            }
        }
        assertTrue(lastLow >= 0 && fullAfter > lastLow, log.toString());
        assertTrue(events.subList(fullAfter, events.size()).stream().anyMatch(e -> e.name.equals("started")),
                "started after the buffer was full: " + log);
        assertEquals(List.of(), log.events("error"));
    }

    @Test
    void aUserPauseDuringBufferingIsKept() throws Exception {
        ContentLog log = new ContentLog();
        try (MediaHttpServer server = new MediaHttpServer(media, media.length * 6 / 10, MediaHttpServer.Mode.STALL);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(server.uri());
            player.start();
            assertTrue(log.await("started", WAIT), log.toString());
            assertTrue(log.awaitCondition(l -> l.stream().skip(indexOfFirst(l, "started"))
                    .anyMatch(e -> e.name.equals("buffering") && (int) e.argument < 100), WAIT), log.toString());
            player.pause();
            long started = log.count("started");
            server.resume();
            assertTrue(log.awaitCondition(l -> "100".equals(String.valueOf(lastBuffering(l))), WAIT), log.toString());
            Thread.sleep(500);
            assertEquals(started, log.count("started"), "no resume the user did not ask for: " + log);
            assertEquals(PlayerState.PAUSED, player.getState());
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        }
    }

    @Test
    void aDroppedConnectionIsAnError() throws Exception {
        ContentLog log = new ContentLog();
        try (MediaHttpServer server = new MediaHttpServer(media, media.length / 3, MediaHttpServer.Mode.DROP);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(server.uri());
            player.start();
            assertTrue(log.await("error", WAIT), log.toString() + " " + server.requests());
            String message = log.last("error");
            System.out.println("error: " + message + "; requests " + server.requests());
            assertEquals("Lost the stream from " + server.uri()
                    + ": the server closed the connection or stopped sending data", message);
        }
        assertEquals(0, log.count("endOfStream"), log.toString());
        assertEquals(1, log.count("error"), log.toString());
    }

    @Test
    void aConnectionLostWhileHeldIsAnErrorAndThePlayerDoesNotPlayOn() throws Exception {
        // Held paused at a stall, then the server drops the connection: the source ends its
        // stream, so the buffer reads full, but there is nothing to play on to. The player must
        // report the error, not play on, say nothing more (not that full buffer either), and
        // close at once (a state change made by the player at that point could deadlock with the
        // pipeline's streaming threads).
        ContentLog log = new ContentLog();
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        try (MediaHttpServer server = new MediaHttpServer(media, media.length * 6 / 10, MediaHttpServer.Mode.STALL)) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(server.uri());
            player.start();
            assertTrue(log.await("started", WAIT), log.toString());
            assertTrue(log.awaitCondition(l -> l.stream().skip(indexOfFirst(l, "started"))
                    .anyMatch(e -> e.name.equals("buffering") && (int) e.argument < 100), WAIT), log.toString());
            assertTrue(awaitState(player, PlayerState.PAUSED), player.getState() + " " + log);
            server.drop();
            assertTrue(log.await("error", WAIT), log.toString() + " " + server.requests());
            Thread.sleep(1500);
            List<ContentLog.Event> events = log.events();
            int error = indexOfFirst(events, "error");
            assertEquals(List.of(), events.subList(error + 1, events.size()), "events after the error: " + log);
            assertEquals(PlayerState.ERROR, player.getState(), log.toString());
        } finally {
            Thread closer = new Thread(player::close, "closer");
            closer.start();
            closer.join(WAIT.toMillis());
            assertFalse(closer.isAlive(), "close() did not return: " + log);
        }
        assertEquals(1, log.count("error"), log.toString());
        assertEquals(0, log.count("endOfStream"), log.toString());
    }

    @Test
    void aRefusedConnectionKeepsGStreamersText() throws Exception {
        // A port nobody listens on: nothing was ever received, so nothing was lost.
        int port;
        try (java.net.ServerSocket probe = new java.net.ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
            port = probe.getLocalPort();
        }
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open("http://127.0.0.1:" + port + "/media.mkv");
            player.start();
            assertTrue(log.await("error", WAIT), log.toString());
        }
        String message = log.events("error").get(0).argument.toString();
        assertFalse(message.startsWith("Lost the stream"), message);
        assertFalse(message.isEmpty());
    }

    private static int indexOfFirst(List<ContentLog.Event> events, String name) {
        for (int i = 0; i < events.size(); i++) {
            if (events.get(i).name.equals(name)) {
                return i;
            }
        }
        return events.size();
    }

    private static Object lastBuffering(List<ContentLog.Event> events) {
        for (int i = events.size() - 1; i >= 0; i--) {
            if (events.get(i).name.equals("buffering")) {
                return events.get(i).argument;
            }
        }
        return null;
    }

    private static boolean awaitState(GstMediaDecodingPlayer player, PlayerState state) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT.toNanos();
        while (System.nanoTime() < deadline) {
            if (player.getState() == state) {
                return true;
            }
            Thread.sleep(10);
        }
        return false;
    }
}
