package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.Media;
import java.awt.image.BufferedImage;
import java.nio.file.Path;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The common codecs play to the end with pictures and sound: 2 s clips of a white ball moving
 * on black with a tone, made by scripts/make-media.sh with x264/x265 and an AAC encoder.
 */
class CodecPlaybackTest {
    private static String summaryValue(String out, String key) {
        Matcher m = Pattern.compile("^  " + Pattern.quote(key) + ": (.*)$", Pattern.MULTILINE).matcher(out);
        assertTrue(m.find(), "no '" + key + "' in\n" + out);
        return m.group(1);
    }

    @ParameterizedTest
    @ValueSource(strings = {"h264-aac.mp4", "h264-aac.ts", "h265-aac.mkv"})
    void playsToTheEndWithFramesAndAudio(String name, @TempDir Path dir) throws Exception {
        ChildJvm.Result r = PlayerAppTest.play("--headless", Media.file(name).toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertTrue(r.log.contains("event: endOfStream\n"), r.toString());
        assertFalse(r.err.contains("warning: cannot decode"), r.toString());

        long frames = Long.parseLong(summaryValue(r.log, "frames rendered"));
        assertTrue(frames >= 48 && frames <= 52, "frames " + frames + "\n" + r);
        assertTrue(summaryValue(r.log, "frame size").startsWith("160x120, "), r.log);
        Matcher a = Pattern.compile("44100 Hz, 2 channels, (\\d+)-bit \\w+-endian, (\\d+) bytes received")
                .matcher(summaryValue(r.log, "audio"));
        assertTrue(a.matches(), r.log);
        double seconds = Long.parseLong(a.group(2)) / (44100.0 * 2 * Integer.parseInt(a.group(1)) / 8);
        // The tone is 2 s; AAC adds a little priming and padding.
        assertTrue(seconds >= 1.9 && seconds < 2.7, "audio received covers " + seconds + " s\n" + r);

        // A decoded picture, not a black or garbled one: a black field with one white ball.
        Path png = dir.resolve("frame.png");
        ChildJvm.Result shot = PlayerAppTest.play("--snapshot", png.toString(), "--at", "1.0",
                Media.file(name).toString());
        assertEquals(0, shot.exitCode, shot.toString());
        assertFalse(shot.jniWarnings(), shot.toString());
        BufferedImage image = ImageIO.read(png.toFile());
        assertEquals(160, image.getWidth());
        int black = 0;
        int white = 0;
        for (int y = 0; y < image.getHeight(); y++) {
            for (int x = 0; x < image.getWidth(); x++) {
                int rgb = image.getRGB(x, y);
                int r8 = rgb >> 16 & 0xff;
                int g8 = rgb >> 8 & 0xff;
                int b8 = rgb & 0xff;
                if (r8 < 40 && g8 < 40 && b8 < 40) {
                    black++;
                } else if (r8 > 215 && g8 > 215 && b8 > 215) {
                    white++;
                }
            }
        }
        int all = image.getWidth() * image.getHeight();
        assertTrue(black > all * 0.8, "black pixels " + black + " of " + all);
        assertTrue(white > 100 && white < all * 0.15, "white pixels " + white + " of " + all);
    }
}
