package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.RtspServer;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * RTSP from GStreamer's own RTSP server on 127.0.0.1 (the 2 s H.264 and AAC clip): plays over UDP
 * and over TCP and ends once.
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
}
