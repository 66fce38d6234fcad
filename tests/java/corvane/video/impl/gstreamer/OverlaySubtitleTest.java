package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.ChildReport;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.OverlayProbe;
import corvane.video.impl.gstreamer.testing.SolidClip;
import corvane.video.impl.gstreamer.testing.XServer;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.image.BufferedImage;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Map;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * An external subtitle file shown in the overlay window: the X video sink draws the picture with
 * the line in it into the Canvas, checked on the screen's pixels, and hidden subtitles leave the
 * picture as it is.
 */
class OverlaySubtitleTest {
    private static final int BLACK = 0x000000;

    private static XServer x;
    @TempDir
    static Path dir;
    private static String clip;
    private static String subtitles;

    @BeforeAll
    static void start() throws Exception {
        x = XServer.start();
        clip = SolidClip.create(dir, BLACK, 10).toUri().toString();
        // One line over the whole clip, and more after its end: type finding needs an SRT file of
        // more than a few dozen bytes.
        StringBuilder srt = new StringBuilder("1\n00:00:00,000 --> 00:00:20,000\nWHITE TEXT ON BLACK\n\n");
        for (int i = 2; i < 12; i++) {
            srt.append(String.format("%d\n00:00:%02d,000 --> 00:00:%02d,500\nLater line %d\n\n", i, 20 + i, 20 + i, i));
        }
        Path file = dir.resolve("line.srt");
        Files.writeString(file, srt);
        subtitles = file.toUri().toString();
    }

    @AfterAll
    static void stop() {
        if (x != null) {
            x.close();
        }
    }

    @ParameterizedTest
    @CsvSource({"shown, true", "hidden, false"})
    void theLineIsInTheWindowOnlyWhileSubtitlesAreShown(String mode, boolean shown) throws Exception {
        ChildJvm.Result r = OverlayWindowTest.runChild(x, Child.class, Map.of(), mode, clip, subtitles);
        double black = ChildReport.number(r.out, "black.inside");
        double bright = ChildReport.number(r.out, "bright.pixels");
        double height = ChildReport.number(r.out, "bright.height");
        String seen = "black " + black + ", bright pixels " + bright + " at " + height + " of the height\n" + r.out;
        // The video is in the Canvas either way (it would be the Canvas's green otherwise).
        assertTrue(black >= 0.8, seen);
        if (shown) {
            // The line, in the lower part of the picture, as GStreamer's text overlay places it.
            assertTrue(bright >= 40 && height > 0.6, seen);
        } else {
            assertEquals(0.0, bright, seen);
        }
    }

    /** The AWT half, run in a JVM whose DISPLAY is the test's X server. */
    public static final class Child {
        private static final Duration WAIT = Duration.ofSeconds(30);

        public static void main(String[] args) {
            try {
                run(args[0], args[1], args[2]);
            } catch (Throwable t) {
                t.printStackTrace();
                System.exit(2);
            }
            System.exit(0);
        }

        static void run(String mode, String uri, String subtitleUri) throws Exception {
            EventLog log = new EventLog();
            OverlayProbe probe = new OverlayProbe(false);
            probe.show();
            GstMediaDecodingPlayer p = new GstMediaDecodingPlayer();
            p.addListener(log);
            p.useOverlayOutput(probe.canvas);
            p.setSubtitleFile(subtitleUri);
            p.setSubtitlesEnabled(mode.equals("shown"));
            p.open(uri);
            p.start();
            if (!log.await("started", WAIT)) {
                throw new AssertionError("not started: " + log);
            }
            OverlayProbe.Coverage black = probe.awaitCoverage(BLACK, 0.8, Duration.ofSeconds(8));
            black.report("black");
            // The most bright pixels the Canvas showed in one grab over a second of playing, and
            // where they were.
            Rectangle area = probe.canvasArea();
            Robot robot = new Robot();
            int most = -1;
            double where = 0; // mean row of the bright pixels, as a share of the height
            for (int i = 0; i < 8; i++) {
                BufferedImage shot = robot.createScreenCapture(area);
                int bright = 0;
                long rows = 0;
                for (int y = 0; y < shot.getHeight(); y++) {
                    for (int x = 0; x < shot.getWidth(); x++) {
                        int rgb = shot.getRGB(x, y);
                        if (((rgb >> 16) & 0xff) >= 128 && ((rgb >> 8) & 0xff) >= 128 && (rgb & 0xff) >= 128) {
                            bright++;
                            rows += y;
                        }
                    }
                }
                if (bright > most) {
                    most = bright;
                    where = bright == 0 ? 0 : (double) rows / bright / shot.getHeight();
                }
                Thread.sleep(120);
            }
            ChildReport.report("bright.pixels", most);
            ChildReport.report("bright.height", where);
            p.close();
            probe.dispose();
        }
    }
}
