package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.Media;
import java.time.Duration;
import org.junit.jupiter.api.Test;

class PlayerEventsTest {
    private static final Duration WAIT = Duration.ofSeconds(20);

    @Test
    void shortClipPlaysToTheEnd() throws Exception {
        EventLog log = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(Media.uri("short.ogg"));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
            }
        });
        assertEquals(java.util.List.of("opened", "started", "endOfStream"), log.names());
        assertEquals(1, out.countOutLines("gst release"), out.toString());
    }
}
