package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.ChildReport;
import corvane.video.impl.gstreamer.testing.HiddenPlugins;
import corvane.video.impl.gstreamer.testing.Media;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Each kind of PlayerError from a real cause: a missing file, a file that may not be read, a
 * file that is no media, media whose decoder is missing, a refused connection, HTTP statuses
 * and a redirect loop from a local server, a corrupt stream, and an audio output that cannot
 * open. The message names the file or host; error(String) keeps GStreamer's text and comes
 * first; and nothing follows the error.
 */
class PlayerErrorTest {
    private static final Duration WAIT = Duration.ofSeconds(30);

    @TempDir
    static Path dir;
    static StatusServer http;

    @BeforeAll
    static void startServer() throws IOException {
        http = new StatusServer();
    }

    @AfterAll
    static void stopServer() throws IOException {
        http.close();
    }

    /** What one player reported: the errors in both forms, and every event after the first. */
    static final class Outcome implements PlayerListener {
        final List<String> texts = new ArrayList<>();
        final List<PlayerError> errors = new ArrayList<>();
        final List<String> order = new ArrayList<>();
        final List<String> after = new ArrayList<>();
        final CountDownLatch failed = new CountDownLatch(1);

        private boolean closing;

        private synchronized void event(String name) {
            if (!errors.isEmpty() && !closing) {
                after.add(name);
            }
        }

        synchronized void closing() {
            closing = true;
        }

        @Override
        public synchronized void error(String message) {
            texts.add(message);
            order.add("text");
        }

        @Override
        public synchronized void error(PlayerError error) {
            errors.add(error);
            order.add("error");
            failed.countDown();
        }

        @Override
        public void opened() {
            event("opened");
        }

        @Override
        public void started() {
            event("started");
        }

        @Override
        public void paused() {
            event("paused");
        }

        @Override
        public void endOfStream() {
            event("endOfStream");
        }

        @Override
        public void buffering(int percent) {
            event("buffering(" + percent + ")");
        }

        @Override
        public void durationAvailable(long durationNanos) {
            event("durationAvailable");
        }

        @Override
        public void positionChanged(long positionNanos) {
            event("positionChanged");
        }

        @Override
        public void stateChanged(PlayerState from, PlayerState to) {
            event("stateChanged(" + from + ">" + to + ")");
        }

        /** The one error, or why there is not exactly one clean one. */
        synchronized String problem() {
            if (errors.size() != 1) {
                return "errors: " + errors + ", texts: " + texts;
            }
            if (!order.equals(List.of("text", "error"))) {
                return "not error(String) first, then error(PlayerError): " + order;
            }
            if (!texts.get(0).equals(errors.get(0).gstreamerText())) {
                return "GStreamer texts differ: " + texts + " / " + errors.get(0).gstreamerText();
            }
            if (!after.isEmpty()) {
                return "events after the error: " + after;
            }
            return null;
        }

        synchronized PlayerError only() {
            String problem = problem();
            assertEquals(null, problem, problem);
            return errors.get(0);
        }
    }

    static Outcome play(String uri, Consumer<GstMediaDecodingPlayer> setup) throws Exception {
        Outcome o = new Outcome();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(o);
            player.useFrameOutput((pixels, format) -> { });
            setup.accept(player);
            player.open(uri);
            player.start();
            assertTrue(o.failed.await(WAIT.toMillis(), TimeUnit.MILLISECONDS), "no error for " + uri);
            // Whatever the pipeline still says after the error must not reach the listener.
            Thread.sleep(300);
            o.closing();
        }
        return o;
    }

    static void expect(String uri, PlayerError.Kind kind, String message) throws Exception {
        expect(uri, p -> p.setAudioSink(new AudioRecorder()), kind, message);
    }

    static void expect(String uri, Consumer<GstMediaDecodingPlayer> setup, PlayerError.Kind kind, String message)
            throws Exception {
        PlayerError e = play(uri, setup).only();
        assertEquals(kind, e.kind(), e.toString());
        assertEquals(message, e.message(), e.toString());
        assertEquals(uri, e.uri().orElse(null), e.toString());
    }

    @Test
    void aMissingFileNamesItsPath() throws Exception {
        Path missing = dir.resolve("missing.mp4");
        expect(missing.toUri().toString(), PlayerError.Kind.NOT_FOUND, "No such file: " + missing);
    }

    @Test
    void aFileThatIsNoMediaIsAnUnsupportedFormat() throws Exception {
        Path garbage = dir.resolve("garbage.mp4");
        byte[] noise = new byte[20_000];
        new Random(7).nextBytes(noise);
        Files.write(garbage, noise);
        expect(garbage.toUri().toString(), PlayerError.Kind.UNSUPPORTED_FORMAT, "Unknown media format: " + garbage);
    }

    /* A WAV header that claims no channels: the parser gives up on it. */
    private static Path noChannelsWav(Path dir) throws IOException {
        Path wav = dir.resolve("no-channels.wav");
        ByteBuffer b = ByteBuffer.allocate(44 + 8000).order(ByteOrder.LITTLE_ENDIAN);
        b.put("RIFF".getBytes(StandardCharsets.US_ASCII)).putInt(36 + 8000).put("WAVE".getBytes(StandardCharsets.US_ASCII));
        b.put("fmt ".getBytes(StandardCharsets.US_ASCII)).putInt(16).putShort((short) 1).putShort((short) 0)
                .putInt(8000).putInt(16000).putShort((short) 2).putShort((short) 16);
        b.put("data".getBytes(StandardCharsets.US_ASCII)).putInt(8000);
        return Files.write(wav, b.array());
    }

    @Test
    void aCorruptStreamIsADecodeError() throws Exception {
        Path wav = noChannelsWav(dir);
        PlayerError e = play(wav.toUri().toString(), p -> p.setAudioSink(new AudioRecorder())).only();
        assertEquals(PlayerError.Kind.DECODE, e.kind(), e.toString());
        assertTrue(e.message().startsWith("Cannot decode: " + wav + " ("), e.toString());
        assertTrue(e.message().contains("no channels"), e.toString());
    }

    /**
     * The parser's own error names the cause also where decodebin holds it back (the parser
     * fails while decodebin is still starting it) and its own "all streams without buffers", or
     * the parser's second error, reaches the bus first: on one busy processor, the old library
     * reported one of those in 27 to 122 rounds of 150.
     */
    @Test
    void theParsersErrorNamesTheCauseOnABusyMachine() throws Exception {
        Path wav = noChannelsWav(dir);
        ChildJvm.Result r = ChildJvm.runOnOneProcessor(ErrorTextChild.class, Map.of(), Duration.ofSeconds(300),
                wav.toUri().toString(), "no channels", "60");
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(r.out.contains("rounds 60"), r.toString());
    }

    @Test
    void anAudioOutputThatCannotOpenIsAnOutputError() throws Exception {
        PlayerError e = play(Media.uri("tone.flac"), p -> p.setAudioSink(new RefusingSink())).only();
        assertEquals(PlayerError.Kind.OUTPUT, e.kind(), e.toString());
        assertTrue(e.message().startsWith("Output failed: Java audio sink ("), e.toString());
    }

    @Test
    void aRefusedConnectionNamesHostAndPort() throws Exception {
        int port;
        try (ServerSocket s = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            port = s.getLocalPort();
        }
        expect("http://127.0.0.1:" + port + "/clip.mkv", PlayerError.Kind.NETWORK,
                "Connection refused: 127.0.0.1:" + port);
    }

    @Test
    void httpStatusesAndARedirectLoop() throws Exception {
        String base = "http://127.0.0.1:" + http.port();
        Object[][] cases = {
            {"/404", PlayerError.Kind.NOT_FOUND, "Not found: " + base + "/404 (HTTP 404 Not Found)"},
            {"/403", PlayerError.Kind.PERMISSION, "Access denied: " + base + "/403 (HTTP 403 Forbidden)"},
            {"/500", PlayerError.Kind.NETWORK, "Server error: 127.0.0.1:" + http.port()
                    + " (HTTP 500 Internal Server Error)"},
            {"/loop", PlayerError.Kind.NETWORK, "Too many redirects: 127.0.0.1:" + http.port()},
        };
        for (Object[] c : cases) {
            expect(base + c[0], (PlayerError.Kind) c[1], (String) c[2]);
        }
    }

    @Test
    void aDecoderThatIsNotInstalledIsAnUnsupportedFormat(@TempDir Path plugins) throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, HiddenPlugins.without(HiddenPlugins.H264_DECODERS, plugins),
                WAIT.multipliedBy(2), Media.uri("h264.mkv"));
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertEquals("UNSUPPORTED_FORMAT", ChildReport.value(r.out, "kind"), r.toString());
        String message = ChildReport.value(r.out, "message");
        assertNotNull(message, r.toString());
        assertTrue(message.matches("No decoder: " + java.util.regex.Pattern.quote(Media.file("h264.mkv").toString())
                + " \\(H\\.264 \\(.*\\) decoder\\)"), message);
    }

    /**
     * A file without read permission. Root reads it all the same, so as root the child runs
     * without the capabilities that let it ignore file permissions.
     */
    @Test
    void aFileThatMayNotBeReadIsAPermissionError() throws Exception {
        Path locked = dir.resolve("locked.flac");
        Files.copy(Media.file("tone.flac"), locked);
        Files.setPosixFilePermissions(locked, PosixFilePermissions.fromString("---------"));
        List<String> cmd = new ArrayList<>();
        if ("root".equals(System.getProperty("user.name"))) {
            cmd.addAll(List.of("setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"));
        }
        cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Xcheck:jni");
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        cmd.add("-cp");
        cmd.add(System.getProperty("jnm.test.classpath"));
        cmd.add(Child.class.getName());
        cmd.add(locked.toUri().toString());
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out;
        try (InputStream in = p.getInputStream()) {
            out = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), out);
        assertEquals(0, p.exitValue(), out);
        assertEquals("PERMISSION", ChildReport.value(out, "kind"), out);
        assertEquals("Permission denied: " + locked, ChildReport.value(out, "message"), out);
    }

    /** Plays its argument and reports the error's kind and message. */
    public static final class Child {
        public static void main(String[] args) throws Exception {
            Outcome o = new Outcome();
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(o);
                player.useFrameOutput((pixels, format) -> { });
                player.setAudioSink(new AudioRecorder());
                player.open(args[0]);
                player.start();
                if (!o.failed.await(WAIT.toMillis(), TimeUnit.MILLISECONDS)) {
                    System.exit(2);
                }
                Thread.sleep(300);
                o.closing();
            }
            if (o.problem() != null) {
                System.out.println(o.problem());
                System.exit(3);
            }
            PlayerError e = o.errors.get(0);
            ChildReport.report("kind", e.kind());
            ChildReport.report("message", e.message());
            System.exit(0);
        }
    }

    /** An audio output whose device cannot be opened. */
    static final class RefusingSink extends AudioSink {
        @Override
        protected boolean audioOpen(int sampleRate, int bytesPerFrame, int channels, boolean bigEndian,
                                    int bufferSize) {
            return false;
        }

        @Override
        protected int audioWrite(byte[] data) {
            return data.length;
        }

        @Override
        protected int audioDelay() {
            return 0;
        }

        @Override
        protected void audioReset() {}

        @Override
        protected boolean audioClose() {
            return true;
        }
    }

    /** Answers /404, /403 and /500 with that status and /loop with a redirect to itself. */
    static final class StatusServer implements AutoCloseable {
        private final ServerSocket socket = new ServerSocket(0, 16, InetAddress.getLoopbackAddress());
        private final Thread thread = new Thread(this::serve, "status-server");

        StatusServer() throws IOException {
            thread.setDaemon(true);
            thread.start();
        }

        int port() {
            return socket.getLocalPort();
        }

        private void serve() {
            while (!socket.isClosed()) {
                try (Socket client = socket.accept()) {
                    client.setSoTimeout(10_000);
                    String line = readHead(client.getInputStream());
                    String path = line.split(" ").length > 1 ? line.split(" ")[1] : "/";
                    String head;
                    switch (path) {
                        case "/404":
                            head = "HTTP/1.1 404 Not Found\r\n";
                            break;
                        case "/403":
                            head = "HTTP/1.1 403 Forbidden\r\n";
                            break;
                        case "/loop":
                            head = "HTTP/1.1 302 Found\r\nLocation: /loop\r\n";
                            break;
                        default:
                            head = "HTTP/1.1 500 Internal Server Error\r\n";
                    }
                    OutputStream out = client.getOutputStream();
                    out.write((head + "Content-Length: 0\r\nConnection: close\r\n\r\n")
                            .getBytes(StandardCharsets.US_ASCII));
                    out.flush();
                } catch (IOException e) {
                    // the client went away, or the server closed
                }
            }
        }

        private static String readHead(InputStream in) throws IOException {
            StringBuilder head = new StringBuilder();
            int c;
            while ((c = in.read()) >= 0) {
                head.append((char) c);
                if (head.length() >= 4 && head.substring(head.length() - 4).equals("\r\n\r\n")) {
                    break;
                }
            }
            int end = head.indexOf("\r\n");
            return end < 0 ? head.toString() : head.substring(0, end);
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }
}
