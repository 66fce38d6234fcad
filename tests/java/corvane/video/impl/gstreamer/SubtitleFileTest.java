package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.BrightPixels;
import corvane.video.impl.gstreamer.testing.ContentLog;
import corvane.video.impl.gstreamer.testing.GstLaunch;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** An external subtitle file drawn into the frames by GStreamer, at its time and not before. */
class SubtitleFileTest {
    private static final Duration WAIT = Duration.ofSeconds(30);
    private static final long SECOND = 1_000_000_000L;

    @TempDir
    static Path dir;
    static String video;

    @BeforeAll
    static void makeMedia() throws Exception {
        Path mkv = dir.resolve("black.mkv");
        GstLaunch.make(mkv, "videotestsrc", "num-buffers=75", "pattern=black", "!",
                "video/x-raw,width=320,height=240,framerate=25/1", "!", "theoraenc", "!", "matroskamux", "!",
                "filesink", "location=" + mkv);
        video = mkv.toUri().toString();
        // One line at 1 s to 2 s, then more after the clip's end.
        StringBuilder srt = new StringBuilder("1\n00:00:01,000 --> 00:00:02,000\nA line of text\n\n");
        StringBuilder vtt = new StringBuilder("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA line of text\n\n");
        for (int i = 2; i < 12; i++) {
            srt.append(String.format("%d\n00:00:%02d,000 --> 00:00:%02d,500\nLater line %d\n\n", i, 10 + i, 10 + i, i));
            vtt.append(String.format("00:00:%02d.000 --> 00:00:%02d.500\nLater line %d\n\n", 10 + i, 10 + i, i));
        }
        Files.writeString(dir.resolve("line.srt"), srt);
        Files.writeString(dir.resolve("line.vtt"), vtt);
        // Files of one short line, too short for GStreamer's type finding to tell them apart
        // from unknown data.
        String one = "1\n00:00:01,000 --> 00:00:02,000\nA line of text\n\n";
        String two = "2\n00:00:30,000 --> 00:00:31,000\nEnd\n";
        String shortSrt = one + two + "\n".repeat(92 - one.length() - two.length());
        assertEquals(92, shortSrt.length());
        Files.writeString(dir.resolve("short.srt"), shortSrt);
        Files.writeString(dir.resolve("short.vtt"), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA line of text\n");
    }

    @ParameterizedTest
    @ValueSource(strings = {"line.srt", "line.vtt", "short.srt", "short.vtt"})
    void theLineAppearsInTheFramesAtItsTimeOnly(String file) throws Exception {
        ContentLog log = new ContentLog();
        BrightPixels frames = new BrightPixels();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            player.setSubtitleFile(dir.resolve(file).toUri().toString());
            player.open(video);
            player.start();
            assertTrue(log.await("tracksChanged", WAIT), log.toString());
            List<TrackInfo> tracks = player.getTracks();
            assertTrue(tracks.stream().anyMatch(t -> t.type() == TrackInfo.Type.SUBTITLE && t.selected()),
                    tracks + " " + log);
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertThrows(IllegalStateException.class, () -> player.setSubtitleFile(null));
        }
        String all = frames.samples().toString();
        assertTrue(frames.samples().size() > 60, all);
        assertTrue(frames.between(0, SECOND * 9 / 10).stream().allMatch(s -> s.bright == 0), all);
        List<BrightPixels.Sample> during = frames.between(SECOND * 11 / 10, SECOND * 19 / 10);
        assertTrue(during.size() > 15 && during.stream().allMatch(s -> s.bright >= 10), all);
        assertTrue(frames.between(SECOND * 21 / 10, 10 * SECOND).stream().allMatch(s -> s.bright == 0), all);
        assertEquals(List.of(), log.events("error"));
    }

    @Test
    void withoutTheFileNothingIsDrawn() throws Exception {
        ContentLog log = new ContentLog();
        BrightPixels frames = new BrightPixels();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            player.setSubtitleFile(dir.resolve("line.srt").toUri().toString());
            player.setSubtitleFile(null);
            player.open(video);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertTrue(player.getTracks().stream().noneMatch(t -> t.type() == TrackInfo.Type.SUBTITLE));
        }
        assertTrue(frames.samples().size() > 60 && frames.samples().stream().allMatch(s -> s.bright == 0),
                frames.samples().toString());
    }
}
