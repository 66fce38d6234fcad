package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.RtspServer;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * RTSP from GStreamer's own RTSP server on 127.0.0.1: plays over UDP and over TCP and ends once;
 * seeks while playing in a file the server can seek in; refuses a seek it cannot carry out (paused,
 * before the start, in a live stream) and plays on; a server that goes away is one error, and
 * close is prompt.
 */
class RtspStreamTest {
    /** How long a stream may take to show that it moves again; a stall fails well before it. */
    static final Duration MOVES = Duration.ofSeconds(20);

    @TempDir
    static Path dir;

    /* 10 s of the ball (H.264, a key frame every second) and a tone (AAC) in MP4. */
    static Path tenSeconds;

    @BeforeAll
    static void makeClip() throws Exception {
        tenSeconds = dir.resolve("ten.mp4");
        String pipeline = "videotestsrc pattern=ball num-buffers=250"
                + " ! video/x-raw,width=160,height=120,framerate=25/1,format=I420"
                + " ! x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! queue ! mux."
                + " audiotestsrc num-buffers=220 samplesperbuffer=2000 freq=660"
                + " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac ! aacparse ! queue ! mux."
                + " mp4mux name=mux ! filesink location=" + tenSeconds;
        List<String> cmd = new ArrayList<>(List.of("gst-launch-1.0", "-q"));
        cmd.addAll(List.of(pipeline.split(" ")));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0 || !Files.isRegularFile(tenSeconds)) {
            p.destroyForcibly();
            throw new IOException("could not make " + tenSeconds + ":\n" + out);
        }
    }

    /** Refused seeks and classified errors, which the event log does not keep. */
    static final class Refusals implements PlayerListener {
        final List<Long> seeksFailed = new ArrayList<>();
        final List<PlayerError> errors = new ArrayList<>();

        @Override
        public synchronized void seekFailed(long positionNanos) {
            seeksFailed.add(positionNanos);
            notifyAll();
        }

        @Override
        public synchronized void error(PlayerError error) {
            errors.add(error);
            notifyAll();
        }

        synchronized boolean awaitSeekFailed(Duration timeout) throws InterruptedException {
            long end = System.nanoTime() + timeout.toNanos();
            while (seeksFailed.isEmpty() && System.nanoTime() < end) {
                wait(Math.max(1, (end - System.nanoTime()) / 1_000_000));
            }
            return !seeksFailed.isEmpty();
        }

        synchronized List<PlayerError> errors() {
            return new ArrayList<>(errors);
        }
    }

    /** Frames counted from now on. */
    static int framesSince(JavaSourceTest.Run run, int before) {
        return run.times().size() - before;
    }

    /** Waits until more than {@code frames} frames have come after {@code before}. */
    static boolean awaitFrames(JavaSourceTest.Run run, int before, int frames, Duration timeout)
            throws InterruptedException {
        long end = System.nanoTime() + timeout.toNanos();
        while (framesSince(run, before) <= frames) {
            if (System.nanoTime() > end) {
                return false;
            }
            Thread.sleep(20);
        }
        return true;
    }

    /** Waits for a position report of at least {@code nanos}. */
    static boolean awaitPosition(JavaSourceTest.Run run, long nanos, Duration timeout) throws InterruptedException {
        return run.log.awaitCondition(ev -> ev.stream().anyMatch(
                e -> e.name.equals("positionChanged") && Long.parseLong(e.argument) >= nanos), timeout);
    }

    /**
     * Closes the player on a thread of its own and fails when that takes longer than 5 s: a close
     * that hangs inside the RTSP source fails the test instead of blocking the run.
     */
    static void closePromptly(JavaSourceTest.Run run) throws InterruptedException {
        Thread closer = new Thread(run::close, "closer");
        closer.setDaemon(true);
        long t0 = System.nanoTime();
        closer.start();
        closer.join(5000);
        long ms = (System.nanoTime() - t0) / 1_000_000;
        assertTrue(!closer.isAlive(), "close() has not returned after " + ms + " ms");
    }

    /** The whole clip plays, video and audio, its length known from the session, and ends once. */
    @ParameterizedTest
    @ValueSource(strings = {"rtsp", "rtspt"})
    void playsToTheEnd(String scheme) throws Exception {
        try (RtspServer server = new RtspServer(Media.file("h264-aac.mp4"));
                JavaSourceTest.Run run = new JavaSourceTest.Run()) {
            run.player.open(server.uri(scheme));
            run.player.start();
            assertTrue(run.ends(), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"));
            assertEquals(1, run.log.count("endOfStream"), run.log.toString());
            List<Long> times = run.times();
            // Over a local link nothing is lost: all but perhaps the last frame or two.
            assertTrue(times.size() >= 45 && times.size() <= 50, "frames: " + times.size());
            assertTrue(run.audio.offers().stream().mapToInt(b -> b.length).sum() > 44100 * 4, "audio");
            assertEquals(2_000_000_000L, run.player.getDuration(), 150_000_000L, "duration");
        }
    }

    /**
     * A seek to 6 s of the 10 s clip made while playing lands there and plays on from there to
     * the end: the stream neither stalls nor goes on from where it was, and the middle of the
     * clip is not played.
     */
    @ParameterizedTest
    @ValueSource(strings = {"rtsp", "rtspt"})
    void aSeekWhilePlayingPlaysOnFromThere(String scheme) throws Exception {
        try (RtspServer server = new RtspServer(tenSeconds); JavaSourceTest.Run run = new JavaSourceTest.Run()) {
            Refusals refusals = new Refusals();
            run.player.addListener(refusals);
            run.player.open(server.uri(scheme));
            run.player.start();
            assertTrue(awaitPosition(run, 500_000_000L, MOVES), "never played: " + run.log);
            int before = run.times().size();
            long seekAt = System.nanoTime();
            run.player.seek(6_000_000_000L);
            assertTrue(run.log.await("seekDone", MOVES), "the seek never landed: " + run.log);
            long landed = Long.parseLong(run.log.arguments("seekDone").get(0));
            assertTrue(landed >= 5_500_000_000L && landed <= 6_500_000_000L, "landed at " + landed + ": " + run.log);
            // It moves on from there: positions past 7 s, and frames.
            assertTrue(awaitPosition(run, 7_000_000_000L, MOVES),
                    "no position past 7 s within " + MOVES + " of the seek: " + run.log);
            assertTrue(awaitFrames(run, before, 10, MOVES), "no frames after the seek: " + run.log);
            assertTrue(run.ends(), run.log.toString());
            long ms = (System.nanoTime() - seekAt) / 1_000_000;
            assertEquals(List.of(), run.log.arguments("error"), run.log.toString());
            assertEquals(List.of(), refusals.seeksFailed, run.log.toString());
            assertEquals(1, run.log.count("endOfStream"), run.log.toString());
            // 4 s were left to play (100 frames); 2 s more would be half of the skipped middle, and
            // fewer than half would be an end come early. (Under the sanitizer on two busy cores
            // the clocked sink drops a few late frames: 73 in one run.)
            int after = framesSince(run, before);
            assertTrue(after >= 50 && after <= 150, after + " frames after the seek, " + ms + " ms: " + run.log);
        }
    }

    /**
     * rtspsrc can seek only while it plays: a seek made paused, or before the first start, is
     * refused once with seekFailed (no seekDone, no error), and the stream stays where it was;
     * started, it plays on from there without a stall, to the end.
     */
    @ParameterizedTest(name = "{0}, {1}")
    @CsvSource({"rtsp, paused", "rtspt, paused", "rtsp, before start", "rtspt, before start"})
    void aSeekWhileNotPlayingIsRefused(String scheme, String when) throws Exception {
        try (RtspServer server = new RtspServer(tenSeconds); JavaSourceTest.Run run = new JavaSourceTest.Run()) {
            Refusals refusals = new Refusals();
            run.player.addListener(refusals);
            run.player.open(server.uri(scheme));
            if (when.equals("paused")) {
                run.player.start();
                assertTrue(awaitPosition(run, 500_000_000L, MOVES), "never played: " + run.log);
                run.player.pause();
                assertTrue(run.log.await("paused", MOVES), run.log.toString());
            }
            run.player.seek(6_000_000_000L);
            run.player.start();
            assertTrue(refusals.awaitSeekFailed(MOVES), "the seek was neither carried out nor refused: " + run.log);
            assertEquals(List.of(6_000_000_000L), refusals.seeksFailed);
            // Plays on from where it was: through the skipped middle, to the end.
            assertTrue(awaitPosition(run, 4_000_000_000L, MOVES), "stalled after the refused seek: " + run.log);
            assertTrue(run.ends(), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"), run.log.toString());
            assertEquals(0, run.log.count("seekDone"), run.log.toString());
            assertEquals(1, run.log.count("endOfStream"), run.log.toString());
        }
    }

    /**
     * A live stream cannot seek: the seek is refused once with seekFailed, no seekDone and no
     * error follow, and the stream plays on without a stall.
     */
    @ParameterizedTest
    @ValueSource(strings = {"rtsp", "rtspt"})
    void aLiveStreamRefusesASeekAndPlaysOn(String scheme) throws Exception {
        try (RtspServer server = RtspServer.live(); JavaSourceTest.Run run = new JavaSourceTest.Run()) {
            Refusals refusals = new Refusals();
            run.player.addListener(refusals);
            run.player.open(server.uri(scheme));
            run.player.start();
            assertTrue(awaitFrames(run, 0, 10, MOVES), "never played: " + run.log);
            run.player.seek(3_000_000_000L);
            assertTrue(refusals.awaitSeekFailed(MOVES), "the seek was not refused: " + run.log);
            int before = run.times().size();
            // 2 s of frames at 25 per second, on a loaded machine: a stall gives none.
            assertTrue(awaitFrames(run, before, 25, MOVES), "stalled after the refused seek: " + run.log);
            assertEquals(List.of(3_000_000_000L), refusals.seeksFailed);
            assertEquals(0, run.log.count("seekDone"), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"), run.log.toString());
            assertEquals(0, run.log.count("endOfStream"), run.log.toString());
        }
    }

    /**
     * A server that goes away while playing (killed, as in a crash) gives one network error that
     * says the stream was lost, and no end; close() returns promptly after it.
     */
    @ParameterizedTest
    @ValueSource(strings = {"rtsp", "rtspt"})
    void aLostServerIsReportedOnce(String scheme) throws Exception {
        JavaSourceTest.Run run = new JavaSourceTest.Run();
        Refusals refusals = new Refusals();
        run.player.addListener(refusals);
        try (RtspServer server = new RtspServer(tenSeconds)) {
            run.player.open(server.uri(scheme));
            run.player.start();
            assertTrue(awaitPosition(run, 1_000_000_000L, MOVES), "never played: " + run.log);
            server.kill();
            assertTrue(run.log.await("error", MOVES), "no error within " + MOVES + " of the loss: " + run.log);
            Thread.sleep(1000); // nothing more may follow
            assertEquals(1, run.log.count("error"), run.log.toString());
            assertEquals(0, run.log.count("endOfStream"), run.log.toString());
            String text = run.log.arguments("error").get(0);
            assertTrue(text.startsWith("Lost the stream from " + server.uri(scheme)), text);
            List<PlayerError> errors = refusals.errors();
            assertEquals(1, errors.size(), errors.toString());
            assertEquals(PlayerError.Kind.NETWORK, errors.get(0).kind(), errors.toString());
            assertTrue(errors.get(0).message().startsWith("Connection lost: 127.0.0.1:"), errors.toString());
        } finally {
            closePromptly(run);
        }
    }

    /**
     * A server that hangs (stopped: its connection stays open, nothing comes) fails after the
     * player's network timeout with one network error, over UDP and TCP (left alone, rtspsrc
     * waits for it for ever over TCP); close() returns promptly after it.
     */
    @ParameterizedTest
    @ValueSource(strings = {"rtsp", "rtspt"})
    void aServerThatStopsSendingFailsAfterTheTimeout(String scheme) throws Exception {
        JavaSourceTest.Run run = new JavaSourceTest.Run();
        Refusals refusals = new Refusals();
        run.player.addListener(refusals);
        run.player.setNetworkTimeout(Duration.ofSeconds(2));
        try (RtspServer server = new RtspServer(tenSeconds)) {
            run.player.open(server.uri(scheme));
            run.player.start();
            assertTrue(awaitPosition(run, 1_000_000_000L, MOVES), "never played: " + run.log);
            server.run(false);
            try {
                assertTrue(run.log.await("error", MOVES), "no error within " + MOVES + " of the stop: " + run.log);
                Thread.sleep(1000); // nothing more may follow
            } finally {
                server.run(true);
            }
            assertEquals(1, run.log.count("error"), run.log.toString());
            assertEquals(0, run.log.count("endOfStream"), run.log.toString());
            String port = server.uri(scheme).split("[:/]")[4];
            assertEquals("No data for 2 s: 127.0.0.1:" + port, run.log.arguments("error").get(0));
            List<PlayerError> errors = refusals.errors();
            assertEquals(1, errors.size(), errors.toString());
            assertEquals(PlayerError.Kind.NETWORK, errors.get(0).kind(), errors.toString());
        } finally {
            closePromptly(run);
        }
    }
}
