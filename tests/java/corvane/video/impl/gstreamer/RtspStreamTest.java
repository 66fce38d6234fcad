package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.RtspServer;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * RTSP from GStreamer's own RTSP server on 127.0.0.1 (the 2 s H.264 and AAC clip): plays, ends
 * once, reports a lost server once, closes promptly; over UDP and over TCP.
 */
class RtspStreamTest {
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
     * The server dies mid-stream: one error, no end, and close is prompt. Over UDP; over TCP
     * GStreamer's RTSP source takes the closed connection for a warning and an end.
     */
    @ParameterizedTest
    @ValueSource(strings = {"rtsp"})
    void aLostServerIsReportedOnce(String scheme) throws Exception {
        JavaSourceTest.Run run = new JavaSourceTest.Run();
        try (RtspServer server = new RtspServer(Media.file("h264-aac.mp4"))) {
            run.player.open(server.uri(scheme));
            run.player.start();
            assertTrue(run.log.await("started", JavaSourceTest.WAIT), run.log.toString());
            server.kill();
            assertTrue(run.ends(), run.log.toString());
            Thread.sleep(1000); // nothing more may follow
            assertEquals(1, run.log.count("error") + run.log.count("endOfStream"), run.log.toString());
            assertEquals(1, run.log.count("error"), "the loss is a failure, not the end: " + run.log);
        } finally {
            long t0 = System.nanoTime();
            run.close();
            long ms = (System.nanoTime() - t0) / 1_000_000;
            assertTrue(ms < 5000, "close took " + ms + " ms");
        }
    }
}
