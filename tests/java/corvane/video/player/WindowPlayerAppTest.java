package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.XServer;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** jnm-play in a window on a real X server, driven by real key presses. */
class WindowPlayerAppTest {
    private static final Duration WAIT = Duration.ofSeconds(30);
    private static XServer x;

    @BeforeAll
    static void startX() throws Exception {
        x = XServer.start();
    }

    @AfterAll
    static void stopX() {
        if (x != null) {
            x.close();
        }
    }

    /** The player as a process whose output the test reads while it runs. */
    static final class App implements AutoCloseable {
        final Process process;
        private final List<String> lines = new ArrayList<>();
        private final StringBuilder err = new StringBuilder();

        App(String... args) throws IOException {
            List<String> cmd = new ArrayList<>();
            cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
            cmd.add("-Xcheck:jni");
            cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
            cmd.add("-cp");
            cmd.add(System.getProperty("jnm.test.classpath"));
            cmd.add(Main.class.getName());
            cmd.addAll(List.of(args));
            ProcessBuilder pb = new ProcessBuilder(cmd);
            pb.environment().put("DISPLAY", x.display());
            process = pb.start();
            pump(process.getInputStream(), true);
            pump(process.getErrorStream(), false);
        }

        private void pump(java.io.InputStream in, boolean out) {
            Thread t = new Thread(() -> {
                try (BufferedReader r = new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8))) {
                    for (String line; (line = r.readLine()) != null; ) {
                        synchronized (this) {
                            if (out) {
                                lines.add(line);
                            } else {
                                err.append(line).append('\n');
                            }
                            notifyAll();
                        }
                    }
                } catch (IOException e) {
                    // process ended
                }
            });
            t.setDaemon(true);
            t.start();
        }

        synchronized boolean await(String prefix, int count) throws InterruptedException {
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (lines.stream().filter(l -> l.startsWith(prefix)).count() < count) {
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                wait(Math.max(1, left / 1_000_000));
            }
            return true;
        }

        synchronized String output() {
            return String.join("\n", lines) + "\n--- stderr ---\n" + err;
        }

        @Override
        public void close() {
            process.destroyForcibly();
        }
    }

    private static void keys(String... keys) throws Exception {
        String[] args = new String[keys.length + 2];
        args[0] = "200";
        args[1] = "150";
        System.arraycopy(keys, 0, args, 2, keys.length);
        ChildJvm.Result r = ChildJvm.run(RobotKeys.class, Map.of("DISPLAY", x.display()), WAIT, args);
        assertEquals(0, r.exitCode, r.toString());
    }

    private static BufferedImage screenshot(Path dir) throws Exception {
        Path png = dir.resolve("screen-" + System.nanoTime() + ".png");
        Process p = new ProcessBuilder("sh", "-c",
                "xwd -root -silent -display \"$1\" | convert xwd:- \"png:$2\"", "sh", x.display(), png.toString())
                .redirectErrorStream(true).start();
        assertTrue(p.waitFor(30, TimeUnit.SECONDS) && p.exitValue() == 0, "screenshot failed");
        return ImageIO.read(png.toFile());
    }

    /** The bounding box of the clip's red background on the screen. */
    private static Rectangle redArea(BufferedImage screen) {
        int minX = Integer.MAX_VALUE, minY = Integer.MAX_VALUE, maxX = -1, maxY = -1;
        for (int y = 0; y < screen.getHeight(); y++) {
            for (int x = 0; x < screen.getWidth(); x++) {
                int rgb = screen.getRGB(x, y);
                if ((rgb >> 16 & 0xff) > 180 && (rgb >> 8 & 0xff) < 70 && (rgb & 0xff) < 70) {
                    minX = Math.min(minX, x);
                    minY = Math.min(minY, y);
                    maxX = Math.max(maxX, x);
                    maxY = Math.max(maxY, y);
                }
            }
        }
        return maxX < 0 ? new Rectangle() : new Rectangle(minX, minY, maxX - minX + 1, maxY - minY + 1);
    }

    private static long differingPixels(BufferedImage a, BufferedImage b, Rectangle area) {
        long n = 0;
        for (int y = area.y; y < area.y + area.height; y++) {
            for (int x = area.x; x < area.x + area.width; x++) {
                if (a.getRGB(x, y) != b.getRGB(x, y)) {
                    n++;
                }
            }
        }
        return n;
    }

    /**
     * The window shows the video (a moving white ball on red, in the 4:3 frame at the size of
     * the window), space pauses it (the picture stops), space again resumes it, q quits.
     */
    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void theWindowShowsTheVideoAndSpacePausesAndResumes(boolean overlay, @TempDir Path dir) throws Exception {
        String clip = Media.file("redball.mkv").toString();
        try (App app = overlay ? new App("--overlay", clip) : new App(clip)) {
            assertTrue(app.await("event: started", 1), app.output());
            Thread.sleep(1000);
            BufferedImage playing = screenshot(dir);
            Rectangle video = redArea(playing);
            // 640x360 video area; the 4:3 picture fills its height: 480x360.
            assertTrue(video.height >= 340 && video.height <= 365, "video area " + video + "\n" + app.output());
            double aspect = (double) video.width / video.height;
            assertTrue(Math.abs(aspect - 4.0 / 3.0) < 0.05, "aspect " + aspect + " of " + video);

            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            Thread.sleep(500);
            BufferedImage paused1 = screenshot(dir);
            Thread.sleep(800);
            BufferedImage paused2 = screenshot(dir);
            assertEquals(0, differingPixels(paused1, paused2, video), "the picture moved while paused");

            keys("space");
            assertTrue(app.await("key: resume", 1), app.output());
            assertTrue(app.await("event: started", 2), app.output());
            Thread.sleep(800);
            BufferedImage resumed = screenshot(dir);
            assertTrue(differingPixels(paused2, resumed, video) > 100, "the picture did not move after resuming");

            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), "the player did not exit after q:\n" + app.output());
            assertEquals(0, app.process.exitValue(), app.output());
            assertNoJniWarningsOfOurs(app.output());
            assertTrue(app.output().contains("gst release"), app.output());
        }
    }

    /** Seeking, stepping and rewinding from the keyboard, and exiting by itself at the end. */
    @Test
    void transportKeysActAndThePlayerExitsAtTheEnd() throws Exception {
        try (App app = new App(Media.file("redball.mkv").toString())) {
            assertTrue(app.await("event: started", 1), app.output());
            // Paused first, so that the steps below do not race the end of the clip.
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            keys("right");
            assertTrue(app.await("key: seek to ", 1), app.output());
            keys("period", "period");
            assertTrue(app.await("key: step", 2), app.output());
            keys("home");
            assertTrue(app.await("key: rewind", 1), app.output());
            keys("space");
            assertTrue(app.await("key: resume", 1), app.output());
            assertTrue(app.await("event: endOfStream", 1), app.output());
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), "no exit after the end:\n" + app.output());
            assertEquals(0, app.process.exitValue(), app.output());
            assertNoJniWarningsOfOurs(app.output());
        }
    }

    /**
     * Fails on any -Xcheck:jni warning except those raised inside the JDK's own font rasteriser
     * (sun.font.FreetypeFontScaler misses an exception check whenever Swing draws text); each
     * warning is followed by the Java stack of the native method that caused it. The child's
     * output streams are merged, so the application's own lines may come between a warning and
     * its stack: the first stack frame after the warning is the one that counts.
     */
    static void assertNoJniWarningsOfOurs(String output) {
        List<String> lines = output.lines().collect(java.util.stream.Collectors.toList());
        for (int i = 0; i < lines.size(); i++) {
            if (!lines.get(i).contains("WARNING in native method")) {
                continue;
            }
            String frame = "";
            for (int j = i + 1; j < lines.size() && j <= i + 20; j++) {
                String line = lines.get(j).trim();
                if (line.startsWith("at ")) {
                    frame = line;
                    break;
                }
            }
            assertTrue(frame.startsWith("at sun.font."), "JNI warning at " + frame + ":\n" + output);
        }
    }
}
