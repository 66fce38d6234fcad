package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.TestClips;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * durationAvailable for every container: after the preroll, without playing, and never a
 * figure that the end of the media later proves wrong.
 */
class DurationTest {
    private static final Duration WAIT = Duration.ofSeconds(60);
    private static final long MS = 1_000_000L;

    @TempDir
    static Path dir;

    private static final List<String> TABLE = new ArrayList<>();

    @AfterAll
    static void printTable() {
        System.out.println("container | real length | reported | after the end\n" + String.join("\n", TABLE));
    }

    /**
     * Each clip's real length is known from how it was made: 25 frames at 25 per second, or
     * 44100 samples at 44.1 kHz; an MP3 stream holds whole frames of 1152 samples, the encoder's
     * delay and padding included (40 frames for 1 s, 385 for 10 s). The tolerance is one video
     * frame, or 10 ms of audio, or one MP3 frame. The MP3s are constant bit rate, or variable
     * with a Xing header (without one, only an estimate exists until the end). A long constant
     * bit rate MP3 has no duration at the preroll: the parser knows the bit rate only after
     * more frames, and the duration is reported once it does, while playing.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "clip.ogg|1000|40|true|videotestsrc num-buffers=25 ! video/x-raw,width=64,height=48,framerate=25/1 ! theoraenc ! oggmux",
        "clip.webm|1000|40|true|videotestsrc num-buffers=25 ! video/x-raw,width=64,height=48,framerate=25/1 ! vp8enc ! webmmux",
        "clip.mkv|1000|40|true|videotestsrc num-buffers=25 ! video/x-raw,width=64,height=48,framerate=25/1 ! theoraenc ! matroskamux",
        "clip.wav|1000|10|true|audiotestsrc num-buffers=49 samplesperbuffer=900 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! wavenc",
        "clip.flac|1000|10|true|audiotestsrc num-buffers=49 samplesperbuffer=900 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! flacenc",
        "cbr.mp3|1045|27|true|audiotestsrc num-buffers=49 samplesperbuffer=900 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! lamemp3enc target=bitrate cbr=true bitrate=128",
        "xing.mp3|10057|27|true|audiotestsrc num-buffers=490 samplesperbuffer=900 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! lamemp3enc ! xingmux",
        "cbr-long.mp3|10057|27|false|audiotestsrc num-buffers=490 samplesperbuffer=900 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! lamemp3enc target=bitrate cbr=true bitrate=128"})
    void durationIsReportedAfterThePrerollAndNeverProvesWrong(String name, long realMs, long toleranceMs,
            boolean atPreroll, String pipeline) throws Exception {
        List<String> words = new ArrayList<>(List.of(pipeline.split(" ")));
        Path clip = TestClips.make(dir, name, words.toArray(new String[0]));
        EventLog log = EventLog.withControls();
        long[] end = new long[2];
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(clip);
                player.pause();
                assertTrue(log.await("paused", WAIT), log.toString());
                // Reported once prerolled, without playing, where the parser can tell by then.
                if (atPreroll) {
                    assertTrue(log.await("durationAvailable", WAIT), log.toString());
                }
                if (realMs > 5000) {
                    player.setRate(4.0); // the figures do not depend on the rate
                }
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                Thread.sleep(300); // a revision posted at the end is settled after 200 ms
                end[0] = player.getDuration();
                end[1] = player.getPosition();
            }
        });
        List<Long> reported = log.arguments("durationAvailable").stream().map(Long::parseLong)
                .collect(Collectors.toList());
        TABLE.add(String.format("%s | %d ms | %s | duration %.3f s, position %.3f s", name, realMs,
                reported.stream().map(d -> String.format("%.3f s", d / 1e9)).collect(Collectors.toList()),
                end[0] / 1e9, end[1] / 1e9));
        assertFalse(out.out.contains("Error: "), out.toString());
        assertFalse(reported.isEmpty());
        for (long d : reported) {
            assertEquals(realMs * MS, d, toleranceMs * MS, name + ": reported " + reported);
        }
        // Reported again only when it changed.
        for (int i = 1; i < reported.size(); i++) {
            assertTrue(!reported.get(i).equals(reported.get(i - 1)), reported.toString());
        }
        assertEquals(end[0], (long) reported.get(reported.size() - 1), toleranceMs * MS,
                "the last figure reported is the one the player has at the end");
    }

    /**
     * A variable bit rate MP3 without a Xing header: noise then silence, so the parser's estimate
     * from the first frames' bit rate is far off (about 1.74 s for 2.09 s). At the end the last
     * duration reported is the length that played: 80 frames of 1152 samples, 2089.8 ms.
     */
    @org.junit.jupiter.api.Test
    void aDurationEstimatedFromTheBitRateIsCorrectedAtTheEnd() throws Exception {
        String noise = "audiotestsrc num-buffers=49 samplesperbuffer=900 wave=white-noise ! "
                + "audio/x-raw,format=S16LE,rate=44100,channels=1 ! c.";
        String silence = "audiotestsrc num-buffers=49 samplesperbuffer=900 wave=silence ! "
                + "audio/x-raw,format=S16LE,rate=44100,channels=1 ! c.";
        String pipeline = noise + " " + silence + " concat name=c ! audioconvert ! lamemp3enc target=quality quality=2";
        Path clip = TestClips.make(dir, "vbr-estimated.mp3", pipeline.split(" "));
        EventLog log = EventLog.withControls();
        long position;
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.open(clip);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            position = player.getPosition();
        }
        List<Long> reported = log.arguments("durationAvailable").stream().map(Long::parseLong)
                .collect(Collectors.toList());
        assertFalse(reported.isEmpty(), log.toString());
        long last = reported.get(reported.size() - 1);
        assertEquals(2_089_796_000L, last, 27 * MS, "reported " + reported);
        assertEquals(position, last, 27 * MS, "what played");
        // It came before the end was reported.
        List<String> names = log.names();
        assertTrue(names.lastIndexOf("durationAvailable") < names.indexOf("endOfStream"), names.toString());
    }
}
