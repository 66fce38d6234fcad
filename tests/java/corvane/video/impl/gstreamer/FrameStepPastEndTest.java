package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.Media;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A frame step past the last frame lands on the last frame and shows it, paused or playing,
 * and its landing is reported; a step past the end would otherwise skip every frame left and
 * show none.
 */
class FrameStepPastEndTest {
    private static final Duration WAIT = Duration.ofSeconds(20);
    private static final long MS = 1_000_000L;

    @ParameterizedTest
    @CsvSource({"av8.mkv,1000,false", "av8.mkv,9223372036854775807,false", "av8.mkv,1000,true",
            "av.mp4,500,false"})
    void landsOnTheLastFrame(String clip, long count, boolean playing) throws Exception {
        List<Long> times = new ArrayList<>();
        EventLog log = EventLog.withControls();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(new FrameListener() {
                @Override
                public void frame(byte[] pixels, VideoFormat format) {}

                @Override
                public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
                    synchronized (times) {
                        times.add(presentationNanos);
                    }
                }
            });
            player.setAudioSink(new AudioRecorder());
            player.open(Media.uri(clip));
            if (playing) {
                player.start();
                assertTrue(log.await("started", WAIT), log.toString());
            } else {
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
            }
            long duration = player.getDuration();
            player.frameStep(count);
            assertTrue(log.await("seekDone", WAIT), "the step's landing: " + log);
            long last;
            synchronized (times) {
                last = times.get(times.size() - 1);
            }
            // The last frame starts one frame period (40 ms at 25 fps) before the end.
            assertTrue(last >= duration - 80 * MS && last < duration, "last frame shown at " + last / MS
                    + " ms of " + duration / MS + " ms: " + times);
            assertEquals(PlayerState.PAUSED, player.getState(), log.toString());
            assertEquals(0, log.count("error"), log.toString());
        }
    }
}
