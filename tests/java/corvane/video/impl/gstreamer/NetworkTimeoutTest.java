package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.GstLaunch;
import corvane.video.impl.gstreamer.testing.MediaHttpServer;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Servers that go quiet: one that trickles a byte every 100 ms, one that stalls after its
 * headers, one that stalls half-way through the file while it plays. Each fails with one NETWORK
 * error naming the host and what happened, after the short timeout the test sets (not the 15 s
 * default), and nothing follows the error. A slow but steady server is no stall.
 */
class NetworkTimeoutTest {
    private static final Duration TIMEOUT = Duration.ofMillis(1500);
    private static final Duration WAIT = Duration.ofSeconds(30);

    @TempDir
    static Path dir;
    static byte[] media;

    @BeforeAll
    static void makeMedia() throws Exception {
        Path mkv = dir.resolve("stream.mkv");
        GstLaunch.make(mkv, "videotestsrc", "num-buffers=100", "pattern=ball", "!",
                "video/x-raw,width=320,height=240,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "audiotestsrc", "num-buffers=172", "!", "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!",
                "vorbisenc", "!", "queue", "!", "mux.", "matroskamux", "name=mux", "!", "filesink", "location=" + mkv);
        media = Files.readAllBytes(mkv);
    }

    /** Every event, and the errors; the error time is taken from the start of playback. */
    static final class Log implements PlayerListener {
        final List<String> events = new ArrayList<>();
        final List<PlayerError> errors = new ArrayList<>();
        final CountDownLatch failed = new CountDownLatch(1);
        final CountDownLatch ended = new CountDownLatch(1);
        volatile long failedAt;

        synchronized boolean hasEvent(String event) {
            return events.contains(event);
        }

        synchronized List<String> after(String event) {
            int i = events.indexOf(event);
            return i < 0 ? List.of() : new ArrayList<>(events.subList(i + 1, events.size()));
        }

        @Override
        public synchronized void error(String message) {
            events.add("error");
        }

        @Override
        public synchronized void error(PlayerError error) {
            failedAt = System.nanoTime();
            errors.add(error);
            events.add("playerError");
            failed.countDown();
        }

        @Override
        public synchronized void buffering(int percent) {
            events.add("buffering(" + percent + ")");
        }

        @Override
        public synchronized void started() {
            events.add("started");
        }

        @Override
        public synchronized void opened() {
            events.add("opened");
        }

        @Override
        public synchronized void endOfStream() {
            events.add("endOfStream");
            ended.countDown();
        }

        @Override
        public synchronized void stateChanged(PlayerState from, PlayerState to) {
            events.add(from + ">" + to);
        }
    }

    /** Plays {@code uri} with the short timeout until it fails; returns the log and the time taken. */
    static Log failOn(String uri, Duration timeout) throws Exception {
        Log log = new Log();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.setNetworkTimeout(timeout);
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(uri);
            long start = System.nanoTime();
            player.start();
            assertTrue(log.failed.await(WAIT.toMillis(), TimeUnit.MILLISECONDS), "no error: " + log.events);
            Duration took = Duration.ofNanos(log.failedAt - start);
            // A second's worth of whatever else the pipeline says must not reach the listener.
            Thread.sleep(1000);
            synchronized (log) {
                assertEquals(List.of(), log.after("playerError"), "events after the error: " + log.events);
                assertEquals(1, log.errors.size(), log.errors.toString());
            }
            assertTrue(took.compareTo(timeout) >= 0, "failed before the timeout: " + took);
            assertTrue(took.compareTo(timeout.plusSeconds(5)) < 0, "failed long after the timeout: " + took);
        }
        return log;
    }

    @Test
    void aServerThatTricklesAByteEvery100msFailsAfterTheTimeout() throws Exception {
        try (Trickler server = new Trickler(media)) {
            PlayerError e = failOn(server.uri(), TIMEOUT).errors.get(0);
            assertEquals(PlayerError.Kind.NETWORK, e.kind(), e.toString());
            assertTrue(e.message().matches("Too little data \\(\\d+ bytes in 1\\.5 s\\): 127\\.0\\.0\\.1:" + server.port()),
                    e.toString());
            assertEquals(server.uri(), e.uri().orElse(null));
        }
    }

    @Test
    void aServerThatStallsAfterItsHeadersFailsAfterTheTimeout() throws Exception {
        try (MediaHttpServer server = new MediaHttpServer(media, 0, MediaHttpServer.Mode.STALL)) {
            PlayerError e = failOn(server.uri(), TIMEOUT).errors.get(0);
            assertEquals(PlayerError.Kind.NETWORK, e.kind(), e.toString());
            assertEquals("No data for 1.5 s: " + hostPort(server.uri()), e.message());
            assertEquals(e.message(), e.gstreamerText(), "error(String) names the stall too");
        }
    }

    @Test
    void aServerThatStallsHalfWayFailsWhileTheBufferFills() throws Exception {
        // Half the file at once: the pipeline opens and buffers part of it, then waits in vain
        // for the rest.
        try (MediaHttpServer server = new MediaHttpServer(media, media.length / 2, MediaHttpServer.Mode.STALL)) {
            Log log = failOn(server.uri(), TIMEOUT);
            PlayerError e = log.errors.get(0);
            assertEquals(PlayerError.Kind.NETWORK, e.kind(), e.toString());
            assertEquals("No data for 1.5 s: " + hostPort(server.uri()), e.message());
            assertTrue(log.events.stream().anyMatch(x -> x.matches("buffering\\([1-9]\\d?\\)")),
                    "it never buffered: " + log.events);
        }
    }

    @Test
    void aConnectionDroppedMidStreamIsALostConnection() throws Exception {
        try (MediaHttpServer server = new MediaHttpServer(media, media.length / 3, MediaHttpServer.Mode.DROP)) {
            PlayerError e = failOnAnyTime(server.uri()).errors.get(0);
            assertEquals(PlayerError.Kind.NETWORK, e.kind(), e.toString());
            assertEquals("Connection lost: " + hostPort(server.uri()), e.message());
            assertTrue(e.gstreamerText().startsWith("Lost the stream from "), e.gstreamerText());
        }
    }

    /** Plays {@code uri} until it fails, however soon, and checks that nothing follows. */
    static Log failOnAnyTime(String uri) throws Exception {
        Log log = new Log();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(uri);
            player.start();
            assertTrue(log.failed.await(WAIT.toMillis(), TimeUnit.MILLISECONDS), "no error: " + log.events);
            Thread.sleep(1000);
            synchronized (log) {
                assertEquals(List.of(), log.after("playerError"), "events after the error: " + log.events);
                assertEquals(1, log.errors.size(), log.errors.toString());
            }
        }
        return log;
    }

    @Test
    void aSlowButSteadyServerPlaysToTheEnd() throws Exception {
        // At a third above the rate the file plays at, after a tenth at once: no stall, however
        // often the buffer reads below full.
        int rate = media.length / 4 * 4 / 3;
        try (MediaHttpServer server = new MediaHttpServer(media, media.length / 10, MediaHttpServer.Mode.THROTTLE, rate);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            Log log = new Log();
            player.setNetworkTimeout(Duration.ofSeconds(2));
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(server.uri());
            player.start();
            assertTrue(log.ended.await(WAIT.toMillis(), TimeUnit.MILLISECONDS), log.events.toString());
            assertEquals(List.of(), log.errors);
        }
    }

    @Test
    void aPlayerWithTheWholeFileBufferedWaitsForNothing() throws Exception {
        // The whole file at once, then the connection stays open and silent: playing from the
        // full buffer, and a user's pause, are no stall.
        try (MediaHttpServer server = new MediaHttpServer(media, media.length, MediaHttpServer.Mode.STALL);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            Log log = new Log();
            player.setNetworkTimeout(Duration.ofMillis(1500));
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            player.open(server.uri());
            player.start();
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (!log.hasEvent("buffering(100)") && System.nanoTime() < deadline) {
                Thread.sleep(20);
            }
            player.pause();
            assertTrue(!log.failed.await(3, TimeUnit.SECONDS), "failed while paused: " + log.errors);
            player.start();
            assertTrue(log.ended.await(WAIT.toMillis(), TimeUnit.MILLISECONDS), log.events.toString());
            assertEquals(List.of(), log.errors);
        }
    }

    @Test
    void aTimeoutSetWhileTheStreamIsStalledTakesEffect() throws Exception {
        try (MediaHttpServer server = new MediaHttpServer(media, 0, MediaHttpServer.Mode.STALL);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            Log log = new Log();
            player.setNetworkTimeout(Duration.ZERO);
            player.addListener(log);
            player.open(server.uri());
            player.start();
            assertTrue(!log.failed.await(1, TimeUnit.SECONDS), "failed with the timeout off: " + log.errors);
            Thread setter = new Thread(() -> player.setNetworkTimeout(Duration.ofMillis(700)), "setter");
            setter.start();
            setter.join();
            assertTrue(log.failed.await(WAIT.toMillis(), TimeUnit.MILLISECONDS), log.events.toString());
            assertEquals("No data for 0.7 s: " + hostPort(server.uri()), log.errors.get(0).message());
        }
    }

    @Test
    void zeroTurnsTheTimeoutOffAndNegativeIsRefused() throws Exception {
        try (MediaHttpServer server = new MediaHttpServer(media, 0, MediaHttpServer.Mode.STALL);
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            Log log = new Log();
            player.setNetworkTimeout(Duration.ofMillis(300));
            player.setNetworkTimeout(Duration.ZERO);
            player.addListener(log);
            player.open(server.uri());
            player.start();
            assertTrue(!log.failed.await(2, TimeUnit.SECONDS), "failed with the timeout off: " + log.errors);
            try {
                player.setNetworkTimeout(Duration.ofMillis(-1));
                throw new AssertionError("a negative timeout was taken");
            } catch (IllegalArgumentException expected) {
                // refused
            }
        }
    }

    static String hostPort(String uri) {
        java.net.URI u = java.net.URI.create(uri);
        return u.getHost() + ":" + u.getPort();
    }

    /** Sends its headers, then the file one byte every 100 ms. */
    static final class Trickler implements AutoCloseable {
        private final byte[] body;
        private final ServerSocket socket = new ServerSocket(0, 8, InetAddress.getLoopbackAddress());
        private final Thread thread = new Thread(this::serve, "trickler");
        private volatile boolean closed;

        Trickler(byte[] body) throws IOException {
            this.body = body;
            thread.setDaemon(true);
            thread.start();
        }

        int port() {
            return socket.getLocalPort();
        }

        String uri() {
            return "http://127.0.0.1:" + port() + "/slow.mkv";
        }

        private void serve() {
            while (!closed) {
                try (Socket client = socket.accept()) {
                    InputStream in = client.getInputStream();
                    int matched = 0;
                    for (int c; matched < 4 && (c = in.read()) >= 0; ) {
                        matched = c == "\r\n\r\n".charAt(matched) ? matched + 1 : (c == '\r' ? 1 : 0);
                    }
                    OutputStream out = client.getOutputStream();
                    out.write(("HTTP/1.1 200 OK\r\nContent-Type: video/x-matroska\r\nContent-Length: " + body.length
                            + "\r\nConnection: close\r\n\r\n").getBytes(StandardCharsets.US_ASCII));
                    out.flush();
                    // Bounded: at most a minute of bytes, and not past the server's close.
                    for (int i = 0; i < body.length && i < 600 && !closed; i++) {
                        out.write(body[i]);
                        out.flush();
                        Thread.sleep(100);
                    }
                } catch (IOException e) {
                    // the client went away
                } catch (InterruptedException e) {
                    return;
                }
            }
        }

        @Override
        public void close() throws IOException {
            closed = true;
            socket.close();
            thread.interrupt();
        }
    }
}
