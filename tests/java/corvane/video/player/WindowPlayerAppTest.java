package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.AppLog;
import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.XServer;
import java.awt.Rectangle;
import java.awt.image.BufferedImage;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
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

    /**
     * The player as a process whose lines the test reads while it runs, from its own log
     * (--log): standard output is shared with the JVM's -Xcheck:jni reports (thousands of lines
     * from the JDK's font code in a window) and with the library's prints, which can split a line.
     */
    static final class App implements AutoCloseable {
        final Process process;
        private final Path logFile;
        private final AppLog log;
        private final StringBuilder out = new StringBuilder();
        private final StringBuilder err = new StringBuilder();

        App(String... args) throws IOException {
            this(x.display(), List.of(args));
        }

        /** The player on {@code display} instead of the XVideo one. */
        static App on(String display, String... args) throws IOException {
            return new App(display, List.of(args));
        }

        private App(String display, List<String> args) throws IOException {
            logFile = Files.createTempFile("jnm-play-log", ".txt");
            List<String> cmd = new ArrayList<>();
            cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
            cmd.add("-Xcheck:jni");
            cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
            cmd.add("-cp");
            cmd.add(System.getProperty("jnm.test.classpath"));
            cmd.add(Main.class.getName());
            cmd.add("--log");
            cmd.add(logFile.toString());
            cmd.addAll(args);
            ProcessBuilder pb = new ProcessBuilder(cmd);
            pb.environment().put("DISPLAY", display);
            process = pb.start();
            log = new AppLog(logFile).follow();
            pump(process.getInputStream(), out);
            pump(process.getErrorStream(), err);
        }

        private static void pump(java.io.InputStream in, StringBuilder into) {
            Thread t = new Thread(() -> {
                try (BufferedReader r = new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8))) {
                    for (String line; (line = r.readLine()) != null; ) {
                        synchronized (into) {
                            into.append(line).append('\n');
                        }
                    }
                } catch (IOException e) {
                    // process ended
                }
            });
            t.setDaemon(true);
            t.start();
        }

        boolean await(String prefix, int count) throws InterruptedException {
            return await(prefix, count, WAIT);
        }

        /** When the {@code n}th line (from 1) that starts with {@code prefix} arrived, or -1. */
        long arrivalOf(String prefix, int n) {
            return log.arrivalOf(prefix, n);
        }

        /** The last line that starts with {@code prefix}, or null. */
        String last(String prefix) {
            return log.last(prefix);
        }

        boolean await(String prefix, int count, Duration wait) throws InterruptedException {
            return log.await(prefix, count, wait);
        }

        /** The player's own lines so far. */
        String log() {
            return log.text();
        }

        /** Its standard output and standard error so far (the JVM's and the library's prints too). */
        String stdout() {
            synchronized (out) {
                return out.toString();
            }
        }

        String stderr() {
            synchronized (err) {
                return err.toString();
            }
        }

        /** Everything, for failure messages. */
        String output() {
            return log() + "--- stdout ---\n" + stdout() + "--- stderr ---\n" + stderr();
        }

        @Override
        public void close() throws IOException {
            process.destroyForcibly();
            log.close();
            Files.deleteIfExists(logFile);
        }
    }

    private static void keys(String... keys) throws Exception {
        keysOn(x.display(), keys);
    }

    private static void keysOn(String display, String... keys) throws Exception {
        String[] args = new String[keys.length + 2];
        args[0] = "200";
        args[1] = "150";
        System.arraycopy(keys, 0, args, 2, keys.length);
        ChildJvm.Result r = ChildJvm.run(RobotKeys.class, Map.of("DISPLAY", display), WAIT, args);
        assertEquals(0, r.exitCode, r.toString());
    }

    /**
     * Keys typed by a program that then stays running (for what it copied, which it owns
     * until it ends) until released.
     */
    private static final class HeldKeys {
        private final Process process;

        HeldKeys(String... keys) throws Exception {
            List<String> cmd = new ArrayList<>(List.of(
                    Paths.get(System.getProperty("java.home"), "bin", "java").toString(),
                    "-cp", System.getProperty("jnm.test.classpath"), RobotKeys.class.getName(), "200", "150"));
            cmd.addAll(List.of(keys));
            cmd.add("hold");
            ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
            pb.environment().put("DISPLAY", x.display());
            process = pb.start();
        }

        void release() throws Exception {
            process.getOutputStream().close();
            boolean ended = process.waitFor(30, TimeUnit.SECONDS);
            String out = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            if (!ended) {
                process.destroyForcibly();
            }
            assertTrue(ended && process.exitValue() == 0, "the keys' program failed: " + out);
        }
    }

    private static BufferedImage screenshot(Path dir) throws Exception {
        return screenshot(dir, x.display());
    }

    private static BufferedImage screenshot(Path dir, String display) throws Exception {
        Path png = dir.resolve("screen-" + System.nanoTime() + ".png");
        Process p = XServer.withoutSanitizer(new ProcessBuilder("sh", "-c",
                "xwd -root -silent -display \"$1\" | convert xwd:- \"png:$2\"", "sh", display, png.toString()))
                .redirectErrorStream(true).start();
        assertTrue(p.waitFor(30, TimeUnit.SECONDS) && p.exitValue() == 0, "screenshot failed");
        BufferedImage image = ImageIO.read(png.toFile());
        Files.delete(png);
        return image;
    }

    /** The bounding box of the clip's red background on the screen. */
    private static Rectangle redArea(BufferedImage screen) {
        return area(screen, 0xff0000);
    }

    /** The bounding box of the pixels near {@code colour} (0xRRGGBB, each channel 0 or 255). */
    private static Rectangle area(BufferedImage screen, int colour) {
        int minX = Integer.MAX_VALUE, minY = Integer.MAX_VALUE, maxX = -1, maxY = -1;
        for (int y = 0; y < screen.getHeight(); y++) {
            for (int x = 0; x < screen.getWidth(); x++) {
                if (near(screen.getRGB(x, y), colour)) {
                    minX = Math.min(minX, x);
                    minY = Math.min(minY, y);
                    maxX = Math.max(maxX, x);
                    maxY = Math.max(maxY, y);
                }
            }
        }
        return maxX < 0 ? new Rectangle() : new Rectangle(minX, minY, maxX - minX + 1, maxY - minY + 1);
    }

    private static boolean near(int rgb, int colour) {
        for (int shift = 0; shift <= 16; shift += 8) {
            int got = rgb >> shift & 0xff;
            boolean high = (colour >> shift & 0xff) > 127;
            if (high ? got <= 180 : got >= 70) {
                return false;
            }
        }
        return true;
    }

    /** Makes a clip with gst-launch-1.0: {@code pipeline} ends before the file sink. */
    private static Path clip(Path dir, String name, String pipeline) throws Exception {
        Path file = dir.resolve(name);
        List<String> cmd = new ArrayList<>(List.of("gst-launch-1.0", "-q"));
        cmd.addAll(List.of(pipeline.split(" ")));
        cmd.addAll(List.of("!", "filesink", "location=" + file));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, TimeUnit.SECONDS) && p.exitValue() == 0, "could not make " + name + ": " + out);
        return file;
    }

    /** {@code seconds} of one colour at 10 frames per second, Theora in Matroska. */
    private static Path solid(Path dir, int width, int height, String par, int rgb, int seconds) throws Exception {
        return clip(dir, String.format("solid-%dx%d-%s-%06x.mkv", width, height, par.replace('/', '_'), rgb),
                String.format("videotestsrc num-buffers=%d pattern=solid-color foreground-color=0xff%06x"
                        + " ! video/x-raw,width=%d,height=%d,framerate=10/1,pixel-aspect-ratio=%s"
                        + " ! theoraenc ! matroskamux", seconds * 10, rgb, width, height, par));
    }

    /** The video area and seek bar the window reported when it sized itself to the video. */
    private static final Pattern SIZED = Pattern.compile(
            "window: video area (\\d+)x(\\d+) for .*, seek bar at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)");

    private static Rectangle seekBar(App app) throws Exception {
        assertTrue(app.await("window: video area", 1), app.output());
        Matcher m = SIZED.matcher(app.last("window: video area"));
        assertTrue(m.matches(), app.output());
        return new Rectangle(Integer.parseInt(m.group(3)), Integer.parseInt(m.group(4)),
                Integer.parseInt(m.group(5)), Integer.parseInt(m.group(6)));
    }

    private static long countNear(BufferedImage screen, Rectangle r, int rgb, int tolerance) {
        long n = 0;
        for (int y = Math.max(0, r.y); y < Math.min(screen.getHeight(), r.y + r.height); y++) {
            for (int x = Math.max(0, r.x); x < Math.min(screen.getWidth(), r.x + r.width); x++) {
                int p = screen.getRGB(x, y);
                if (Math.abs((p >> 16 & 0xff) - (rgb >> 16 & 0xff)) <= tolerance
                        && Math.abs((p >> 8 & 0xff) - (rgb >> 8 & 0xff)) <= tolerance
                        && Math.abs((p & 0xff) - (rgb & 0xff)) <= tolerance) {
                    n++;
                }
            }
        }
        return n;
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

    /** How long a screen may take to show what a test waits for (a loaded machine paints late). */
    private static final Duration SCREEN_WAIT = Duration.ofSeconds(20);

    /** Screenshots until one shows what {@code ok} looks for, or SCREEN_WAIT is over: the last one taken. */
    private static BufferedImage screenUntil(Path dir, Predicate<BufferedImage> ok) throws Exception {
        return screenUntil(dir, x.display(), ok);
    }

    private static BufferedImage screenUntil(Path dir, String display, Predicate<BufferedImage> ok) throws Exception {
        long deadline = System.nanoTime() + SCREEN_WAIT.toNanos();
        BufferedImage screen = screenshot(dir, display);
        while (!ok.test(screen) && System.nanoTime() < deadline) {
            screen = screenshot(dir, display);
        }
        return screen;
    }

    /**
     * Screenshots until two in a row (each takes a tenth of a second or more) are the same in
     * {@code area}: the later one. Fails with {@code what} when {@code area} keeps changing.
     */
    private static BufferedImage stillScreen(Path dir, Rectangle area, String what) throws Exception {
        long deadline = System.nanoTime() + SCREEN_WAIT.toNanos();
        BufferedImage before = screenshot(dir);
        while (true) {
            BufferedImage now = screenshot(dir);
            long differing = differingPixels(before, now, area);
            if (differing == 0) {
                return now;
            }
            assertTrue(System.nanoTime() < deadline, what + ": " + differing + " pixels still change");
            before = now;
        }
    }

    private static boolean about(Rectangle r, int width, int height) {
        return Math.abs(r.width - width) <= 2 && Math.abs(r.height - height) <= 2;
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
            // The window first shows the picture at its opening size, then sizes itself to it.
            assertTrue(app.await("window: video area", 1), app.output());
            BufferedImage playing = screenUntil(dir, s -> about(redArea(s), 320, 240));
            Rectangle video = redArea(playing);
            // The window opens at the clip's own size: 320x240.
            assertTrue(Math.abs(video.height - 240) <= 2 && Math.abs(video.width - 320) <= 2,
                    "video area " + video + "\n" + app.output());

            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            BufferedImage paused2 = stillScreen(dir, video, "the picture moves while paused");

            keys("space");
            assertTrue(app.await("key: resume", 1), app.output());
            assertTrue(app.await("event: started", 2), app.output());
            BufferedImage resumed = screenUntil(dir, s -> differingPixels(paused2, s, video) > 100);
            assertTrue(differingPixels(paused2, resumed, video) > 100, "the picture did not move after resuming");

            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), "the player did not exit after q:\n" + app.output());
            assertEquals(0, app.process.exitValue(), app.output());
            assertNoJniWarningsOfOurs(app.stdout() + app.stderr());
            assertTrue(app.stdout().contains("gst release"), app.output());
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
            assertFalse(app.await("key: step", 3, Duration.ofMillis(500)), "two presses, three steps:\n" + app.output());
            keys("home");
            assertTrue(app.await("key: rewind", 1), app.output());
            keys("space");
            assertTrue(app.await("key: resume", 1), app.output());
            assertTrue(app.await("event: endOfStream", 1), app.output());
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), "no exit after the end:\n" + app.output());
            assertEquals(0, app.process.exitValue(), app.output());
            assertNoJniWarningsOfOurs(app.stdout() + app.stderr());
        }
    }

    /**
     * The window opens at the video's display size (pixel aspect applied): a small clip as it
     * is, one that does not fit the 800x600 screen shrunk to fit it with its aspect kept.
     */
    @ParameterizedTest
    @CsvSource({
        "1280, 720, 1/1, 800, 450",   // wider than the screen: the full width
        "320, 240, 4/3, 427, 240",    // 4:3 pixels: 427 wide as seen
        "360, 640, 1/1, 0, 0"})       // taller than the screen: as high as fits, 9:16
    void theWindowOpensAtTheVideosDisplaySize(int width, int height, String par, int expectW, int expectH,
                                               @TempDir Path dir) throws Exception {
        Path clip = solid(dir, width, height, par, 0xff0000, 4);
        try (App app = new App(clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            BufferedImage screen = screenUntil(dir, s -> expectW > 0 ? about(redArea(s), expectW, expectH)
                    : redArea(s).height > XServer.HEIGHT * 3 / 4);
            Rectangle red = redArea(screen);
            if (expectW > 0) {
                assertTrue(Math.abs(red.width - expectW) <= 2 && Math.abs(red.height - expectH) <= 2,
                        "picture " + red + ", expected " + expectW + "x" + expectH + "\n" + app.output());
            } else {
                assertTrue(red.height > XServer.HEIGHT * 3 / 4 && red.y + red.height < XServer.HEIGHT - 20,
                        "picture " + red + " does not fill the screen's height, or leaves no room for the controls");
                assertEquals(9.0 / 16.0, (double) red.width / red.height, 0.02, "aspect of " + red);
            }
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /**
     * Full screen by key covers the whole screen, the picture letterboxed in it with its aspect
     * (nothing of it outside the box, black around it); Esc gives the window back, and a
     * double-click on the picture goes full screen again.
     */
    @Test
    void fullScreenCoversTheScreenWithThePictureLetterboxed(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, 640, 480, "1/1", 0xff0000, 20);
        try (App app = new App(clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            Rectangle screenRect = new Rectangle(0, 0, XServer.WIDTH, XServer.HEIGHT);
            BufferedImage full = screenUntil(dir, s -> redArea(s).equals(screenRect));
            Rectangle red = redArea(full);
            // 4:3 on the 800x600 screen fills it.
            assertEquals(new Rectangle(0, 0, XServer.WIDTH, XServer.HEIGHT), red, app.output());

            keys("escape");
            assertTrue(app.await("window: full screen off", 1), app.output());
            Rectangle windowed = redArea(screenUntil(dir, s -> about(redArea(s), 640, 480)));
            assertTrue(Math.abs(windowed.width - 640) <= 2 && Math.abs(windowed.height - 480) <= 2,
                    "after Esc: " + windowed);

            keys("doubleclick@" + (windowed.x + 100) + "," + (windowed.y + 100));
            assertTrue(app.await("window: full screen on", 2), app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
            assertEquals(0, app.process.exitValue(), app.output());
        }
    }

    /** A 16:9 picture in full screen on a 4:3 screen: black bars above and below, nothing red there. */
    @Test
    void aWidePictureInFullScreenKeepsItsAspect(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, 1280, 720, "1/1", 0xff0000, 20);
        try (App app = new App(clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            BufferedImage full = screenUntil(dir, s -> {
                Rectangle r = redArea(s);
                return Math.abs(r.width - 800) <= 1 && Math.abs(r.height - 450) <= 1 && Math.abs(r.y - 75) <= 1;
            });
            Rectangle red = redArea(full);
            assertTrue(Math.abs(red.width - 800) <= 1 && Math.abs(red.height - 450) <= 1 && Math.abs(red.y - 75) <= 1,
                    "picture " + red);
            Rectangle above = new Rectangle(0, 0, XServer.WIDTH, red.y);
            Rectangle below = new Rectangle(0, red.y + red.height, XServer.WIDTH, XServer.HEIGHT - red.y - red.height);
            assertEquals(above.width * above.height, countNear(full, above, 0x000000, 8), "bar above not black");
            assertEquals(below.width * below.height, countNear(full, below, 0x000000, 8), "bar below not black");
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /**
     * In full screen the control bar is hidden (the picture reaches the bottom of the screen),
     * comes back when the pointer moves (the bottom rows are the bar's, not the picture's) and
     * hides again once the pointer has rested.
     */
    @Test
    void inFullScreenTheControlsComeWithThePointerAndGoAgain(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, 640, 480, "1/1", 0xff0000, 30);
        Rectangle bottom = new Rectangle(0, XServer.HEIGHT - 20, XServer.WIDTH, 20);
        long all = (long) bottom.width * bottom.height;
        try (App app = new App(clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            // The picture covers the whole screen, no more: a window taller than the screen
            // would have its bar below the screen's edge.
            Rectangle screenRect = new Rectangle(0, 0, XServer.WIDTH, XServer.HEIGHT);
            Rectangle covered = redArea(screenUntil(dir, s -> redArea(s).equals(screenRect)));
            assertEquals(screenRect, covered, "the picture in full screen (" + barLines(app) + ")\n" + app.output());
            assertEquals(all, countNear(screenUntil(dir, s -> countNear(s, bottom, 0xff0000, 40) == all), bottom,
                    0xff0000, 40), "the bar shows before the pointer moved");

            // The pointer moves until the player says the bar is up and a screenshot shows it; a
            // busy machine may take the bar down again before the screenshot, so this is retried.
            // The screen is watched from the player's line on, while the keys are still being
            // sent: the sender's exit can take longer than the bar stays.
            long redWithBar = all;
            for (int attempt = 1; attempt <= 3 && redWithBar >= all / 10; attempt++) {
                String[] moves = {"move@400," + (300 + attempt * 10), "move@420," + (310 + attempt * 10)};
                Thread sender = RobotKeys.inBackground(() -> keys(moves));
                assertTrue(app.await("window: controls shown", attempt), "the bar did not come with the pointer:\n"
                        + app.output());
                // Screenshots until the bar is drawn, or until the player says it took it down.
                long until = System.nanoTime() + SCREEN_WAIT.toNanos();
                final int n = attempt;
                do {
                    redWithBar = countNear(screenshot(dir), bottom, 0xff0000, 40);
                } while (redWithBar >= all / 10 && System.nanoTime() < until
                        && !app.await("window: controls hidden", n, Duration.ZERO));
                sender.join();
                if (redWithBar >= all / 10) {
                    // Shown but not drawn yet, or hidden already: wait for it to go before moving again.
                    assertTrue(app.await("window: controls hidden", attempt), app.output());
                }
            }
            assertTrue(redWithBar < all / 10, "the bar is not drawn (" + barLines(app) + "): " + redWithBar + " of "
                    + all + " bottom pixels are the picture's\n" + app.output());

            // It hides 2.5 s after the pointer stopped.
            int shown = (int) app.log().lines().filter(l -> l.startsWith("window: controls shown")).count();
            assertTrue(app.await("window: controls hidden", shown), "the bar stayed:\n" + app.output());
            long red = countNear(screenUntil(dir, s -> countNear(s, bottom, 0xff0000, 40) == all), bottom,
                    0xff0000, 40);
            assertEquals(all, red, "the bar stayed");
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
            assertEquals(0, app.process.exitValue(), app.output());
        }
    }

    /** The player's lines about full screen and its control bar, where the bar was laid out. */
    private static String barLines(App app) {
        return String.join("; ", app.log().lines()
                .filter(l -> l.startsWith("window: full screen") || l.startsWith("window: controls"))
                .toArray(String[]::new));
    }

    /**
     * ']' speeds playback up: at 2x (three presses from 1x) the position moves about 4 s in
     * 2 s of playing, also on the next playlist item; '[' brings it back down.
     */
    @Test
    void bracketsChangeTheSpeedAndItCarriesOverToTheNextItem(@TempDir Path dir) throws Exception {
        Path first = solid(dir, 320, 240, "1/1", 0xff0000, 30);
        Path second = solid(dir, 320, 240, "1/1", 0x0000ff, 30);
        try (App app = new App(first.toString(), second.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            keys("close_bracket", "close_bracket", "close_bracket");
            assertTrue(app.await("key: rate 2", 1), app.output());
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            double p0 = pausedAt(app, 1);
            keys("space", "wait:2000", "space");
            assertTrue(app.await("key: pause at", 2), app.output());
            double moved = pausedAt(app, 2) - p0;
            // The keys are 2 s apart when sent; the player may take them in a little later or
            // sooner, so the position is compared with the time between its own key lines.
            double played = (app.arrivalOf("key: pause at", 2) - app.arrivalOf("key: resume", 1)) / 1e9;
            assertTrue(moved > 1.6 * played && moved < 2.5 * played,
                    "moved " + moved + " s in " + played + " s at 2x:\n" + app.output());

            // The next item plays at the same speed.
            keys("n");
            assertTrue(app.await("item: 2/2 ", 1), app.output());
            assertTrue(app.await("window: video area", 2), app.output()); // its first frame is shown
            keys("space");
            assertTrue(app.await("key: pause at", 3), app.output());
            keys("space", "wait:2000", "space");
            assertTrue(app.await("key: pause at", 4), app.output());
            moved = pausedAt(app, 4) - pausedAt(app, 3);
            played = (app.arrivalOf("key: pause at", 4) - app.arrivalOf("key: resume", 2)) / 1e9;
            assertTrue(moved > 1.6 * played && moved < 2.5 * played,
                    "next item: moved " + moved + " s in " + played + " s at 2x:\n" + app.output());

            keys("open_bracket", "open_bracket", "open_bracket");
            assertTrue(app.await("key: rate 1", 1), app.output());
            keys("space", "wait:2000", "space");
            assertTrue(app.await("key: pause at", 5), app.output());
            moved = pausedAt(app, 5) - pausedAt(app, 4);
            played = (app.arrivalOf("key: pause at", 5) - app.arrivalOf("key: resume", 3)) / 1e9;
            assertTrue(moved > 0.8 * played && moved < 1.4 * played,
                    "moved " + moved + " s in " + played + " s at 1x:\n" + app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /** The position in seconds of the {@code n}th "key: pause at" line. */
    private static double pausedAt(App app, int n) {
        List<String> pauses = app.log().lines().filter(l -> l.startsWith("key: pause at "))
                .collect(java.util.stream.Collectors.toList());
        Matcher m = Pattern.compile("key: pause at (?:(\\d+):)?(\\d+\\.\\d+)( s)?").matcher(pauses.get(n - 1));
        assertTrue(m.matches(), pauses.get(n - 1));
        return (m.group(1) != null ? 60 * Integer.parseInt(m.group(1)) : 0) + Double.parseDouble(m.group(2));
    }

    /**
     * 'h' draws the key list over the picture (a dark box with white text in the middle of a
     * red picture), and 'h' again takes it away; F1 does the same.
     */
    @ParameterizedTest
    @ValueSource(strings = {"h", "f1"})
    void theKeyListShowsOverThePicture(String key, @TempDir Path dir) throws Exception {
        Path clip = solid(dir, 640, 480, "1/1", 0xff0000, 30);
        try (App app = new App(clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            BufferedImage start = screenUntil(dir, s -> about(redArea(s), 640, 480));
            Rectangle picture = redArea(start);
            Rectangle middle = new Rectangle(picture.x + picture.width / 4, picture.y + picture.height / 4,
                    picture.width / 2, picture.height / 2);
            long all = (long) middle.width * middle.height;
            assertEquals(all, countNear(start, middle, 0xff0000, 40), "not a red picture to start with");

            keys(key);
            BufferedImage shown = screenUntil(dir, s -> countNear(s, middle, 0xff0000, 40) < all / 4
                    && countNear(s, middle, 0xffffff, 60) > 500);
            long red = countNear(shown, middle, 0xff0000, 40);
            long white = countNear(shown, middle, 0xffffff, 60);
            assertTrue(red < all / 4 && white > 500, "no key list: " + red + " red, " + white + " white of " + all);

            keys(key);
            assertEquals(all, countNear(screenUntil(dir, s -> countNear(s, middle, 0xff0000, 40) == all), middle,
                    0xff0000, 40), "the key list stayed");
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /** The seek bar's thumb moves as the clip plays; a click at three quarters of it seeks there. */
    @Test
    void theSeekBarFollowsPlaybackAndAClickSeeks(@TempDir Path dir) throws Exception {
        // 5 s of red, then 35 s of blue: a click at three quarters lands in the blue with about
        // 10 s still to play, time enough to see its frame before the end on a busy machine.
        Path clip = clip(dir, "red-blue.mkv", "videotestsrc num-buffers=50 pattern=solid-color"
                + " foreground-color=0xffff0000 ! video/x-raw,width=320,height=240,framerate=10/1 ! c."
                + " videotestsrc num-buffers=350 pattern=solid-color foreground-color=0xff0000ff"
                + " ! video/x-raw,width=320,height=240,framerate=10/1 ! c."
                + " concat name=c ! videoconvert ! theoraenc ! matroskamux");
        try (App app = new App(clip.toString())) {
            Rectangle bar = seekBar(app);
            BufferedImage before = screenshot(dir);
            BufferedImage after = screenUntil(dir, s -> differingPixels(before, s, bar) > 20);
            assertTrue(differingPixels(before, after, bar) > 20, "the seek bar did not move while playing");
            assertTrue(redArea(after).width > 300, "red first");

            int clickX = bar.x + bar.width * 3 / 4;
            keys("click@" + clickX + "," + (bar.y + bar.height / 2));
            assertTrue(app.await("seek: to ", 1), app.output());
            Matcher m = Pattern.compile("seek: to (\\d+\\.\\d+) s").matcher(app.last("seek: to "));
            assertTrue(m.find(), app.output());
            double target = Double.parseDouble(m.group(1));
            assertEquals(30.0, target, 4.0, app.output());
            assertTrue(app.await("event: seekDone", 1), app.output());
            // The exact seek has landed; the frame there is painted a moment later.
            BufferedImage seeked = screenUntil(dir, s -> area(s, 0x0000ff).width > 300 && redArea(s).width == 0);
            assertTrue(area(seeked, 0x0000ff).width > 300 && redArea(seeked).width == 0,
                    "not the blue half after the click:\n" + app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /**
     * Dragging the seek bar's thumb seeks while it moves (quick seeks, marked "dragging") and
     * exactly where it is let go: from a quarter to three quarters of a clip that is red for
     * 20 s and blue for 40 s, the blue part is shown after the release. (The blue part plays on
     * for a quarter of the clip after the release, so that a busy machine still shows it before
     * the player ends.)
     */
    @Test
    void draggingTheSeekBarSeeksAlongAndExactlyOnRelease(@TempDir Path dir) throws Exception {
        Path clip = clip(dir, "red-blue.mkv", "videotestsrc num-buffers=200 pattern=solid-color"
                + " foreground-color=0xffff0000 ! video/x-raw,width=320,height=240,framerate=10/1 ! c."
                + " videotestsrc num-buffers=400 pattern=solid-color foreground-color=0xff0000ff"
                + " ! video/x-raw,width=320,height=240,framerate=10/1 ! c."
                + " concat name=c ! videoconvert ! theoraenc ! matroskamux");
        try (App app = new App(clip.toString())) {
            Rectangle bar = seekBar(app);
            int y = bar.y + bar.height / 2;
            int from = bar.x + bar.width / 4;
            int to = bar.x + bar.width * 3 / 4;
            List<String> steps = new ArrayList<>(List.of("press@" + from + "," + y));
            for (int i = 1; i <= 12; i++) {
                steps.add("move@" + (from + (to - from) * i / 12) + "," + y);
                steps.add("wait:60");
            }
            steps.add("release@" + to + "," + y);
            keys(steps.toArray(new String[0]));
            assertTrue(app.await("seek: to ", 3), app.output());
            List<String> seeks = app.log().lines().filter(l -> l.startsWith("seek: to "))
                    .collect(java.util.stream.Collectors.toList());
            assertTrue(seeks.stream().anyMatch(l -> l.endsWith("(dragging)")), "no seek while dragging:\n" + seeks);
            String last = seeks.get(seeks.size() - 1);
            Matcher m = Pattern.compile("seek: to (\\d+\\.\\d+) s").matcher(last);
            assertTrue(m.matches(), "the release did not seek exactly: " + last + "\n" + seeks);
            assertEquals(45.0, Double.parseDouble(m.group(1)), 4.5, app.output());
            BufferedImage seeked = screenUntil(dir, s -> area(s, 0x0000ff).width > 300 && redArea(s).width == 0);
            assertTrue(area(seeked, 0x0000ff).width > 300 && redArea(seeked).width == 0,
                    "not the blue part after the drag:\n" + app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /** Where the white bar of a moving SMPTE pattern meets the yellow one, on the first row showing it. */
    private static int whiteToYellow(BufferedImage screen) {
        for (int y = 0; y < screen.getHeight(); y++) {
            // Chroma subsampling blurs the edge over a pixel or two.
            for (int x = 0; x + 3 < screen.getWidth(); x++) {
                int a = screen.getRGB(x, y);
                int b = screen.getRGB(x + 3, y);
                if ((a >> 16 & 0xff) > 200 && (a >> 8 & 0xff) > 200 && (a & 0xff) > 200
                        && (b >> 16 & 0xff) > 200 && (b >> 8 & 0xff) > 200 && (b & 0xff) < 80) {
                    return x;
                }
            }
        }
        return -1;
    }

    /**
     * '.' shows exactly the next frame: the pattern moves 8 pixels per frame, and after one
     * press (paused) it has moved 8 pixels, after another 16.
     */
    @Test
    void periodStepsExactlyOneFrame(@TempDir Path dir) throws Exception {
        Path clip = clip(dir, "moving.mkv", "videotestsrc num-buffers=150 pattern=smpte horizontal-speed=8"
                + " ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! matroskamux");
        try (App app = new App(clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            assertTrue(app.await("event: started", 1), app.output());
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            Rectangle screen = new Rectangle(0, 0, XServer.WIDTH, XServer.HEIGHT);
            int x0 = whiteToYellow(stillScreen(dir, screen, "the pattern moves while paused"));
            keys("period");
            assertTrue(app.await("key: step", 1), app.output());
            int x1 = whiteToYellow(screenUntil(dir, s -> whiteToYellow(s) != x0));
            keys("period");
            assertTrue(app.await("key: step", 2), app.output());
            int x2 = whiteToYellow(screenUntil(dir, s -> whiteToYellow(s) != x1));
            assertTrue(x0 >= 0 && x1 >= 0 && x2 >= 0, x0 + " " + x1 + " " + x2);
            assertEquals(8, Math.floorMod(x0 - x1, 320), "first step: " + x0 + " -> " + x1);
            assertEquals(8, Math.floorMod(x1 - x2, 320), "second step: " + x1 + " -> " + x2);
            // ',' goes back exactly one frame: the picture after the first step again.
            keys("comma");
            assertTrue(app.await("key: step back", 1), app.output());
            int x3 = whiteToYellow(screenUntil(dir, s -> whiteToYellow(s) != x2));
            assertEquals(x1, x3, "step back: " + x2 + " -> " + x3);
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /** up/down change the volume in steps of 5 % and m mutes: the volume slider and the mute button show it. */
    @Test
    void volumeKeysMoveTheVolumeSliderAndMTogglesMute(@TempDir Path dir) throws Exception {
        try (App app = new App(Media.file("redball.mkv").toString())) {
            Rectangle bar = seekBar(app);
            Rectangle controls = new Rectangle(0, bar.y - 4, XServer.WIDTH, bar.height + 8);
            // Paused, so that only what the keys change changes on the bar.
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            BufferedImage before = stillScreen(dir, controls, "the bar changes by itself");
            keys("down", "down", "down", "down");
            assertTrue(app.await("key: volume 80%", 1), app.output());
            BufferedImage softer = screenUntil(dir, s -> differingPixels(before, s, controls) > 20);
            keys("m");
            assertTrue(app.await("key: mute", 1), app.output());
            BufferedImage muted = screenUntil(dir, s -> differingPixels(softer, s, controls) > 10);
            keys("up");
            assertTrue(app.await("key: volume 85%", 1), app.output());
            assertTrue(differingPixels(before, softer, controls) > 20, "the volume slider did not move");
            assertTrue(differingPixels(softer, muted, controls) > 10, "the mute button did not change");
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /** Two clips on the command line play one after the other, and the player exits after both. */
    @Test
    void aPlaylistOfTwoClipsPlaysBoth(@TempDir Path dir) throws Exception {
        Path red = solid(dir, 320, 240, "1/1", 0xff0000, 2);
        Path blue = solid(dir, 320, 240, "1/1", 0x0000ff, 3);
        try (App app = new App(red.toString(), blue.toString())) {
            assertTrue(app.await("item: 2/2 ", 1), app.output());
            BufferedImage second = screenUntil(dir, s -> area(s, 0x0000ff).width > 300);
            assertTrue(area(second, 0x0000ff).width > 300, "the second clip is not shown:\n" + app.output());
            assertTrue(app.process.waitFor(30, TimeUnit.SECONDS), "no exit after the playlist:\n" + app.output());
            assertEquals(0, app.process.exitValue(), app.output());
            // Gapless: the second clip took over in the same player, which ended once.
            assertTrue(app.log().contains("event: mediaChanged: " + MediaUris.toUri(blue.toString())),
                    app.output());
            assertEquals(1, app.log().lines().filter(l -> l.equals("event: endOfStream")).count(), app.output());
            assertNoJniWarningsOfOurs(app.stdout() + app.stderr());
        }
    }

    /** --loop with one clip plays it again and again: still playing, and showing it, after three times its length. */
    @Test
    void loopRepeatsTheClip(@TempDir Path dir) throws Exception {
        Path red = solid(dir, 320, 240, "1/1", 0xff0000, 1);
        try (App app = new App("--loop", red.toString())) {
            assertTrue(app.await("event: started", 1), app.output());
            // Three times the clip's length from its start, by the player's own clock: still
            // playing, no end reported (the player would exit or report it at once).
            long until = app.arrivalOf("event: started", 1) + TimeUnit.SECONDS.toNanos(3);
            while (System.nanoTime() < until) {
                assertFalse(app.process.waitFor(100, TimeUnit.MILLISECONDS), "exited while looping:\n" + app.output());
                assertFalse(app.log().contains("event: endOfStream"), app.output());
            }
            assertTrue(redArea(screenUntil(dir, s -> redArea(s).width > 300)).width > 300, app.output());
            assertTrue(app.process.isAlive(), app.output());
            assertFalse(app.log().contains("event: endOfStream"), app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
            assertEquals(0, app.process.exitValue(), app.output());
        }
    }

    /** {@code seconds} of one colour with a tone, Theora and Vorbis in Matroska: sound and picture. */
    private static Path solidWithSound(Path dir, int rgb, int seconds) throws Exception {
        return clip(dir, String.format("av-solid-%06x.mkv", rgb),
                String.format("videotestsrc num-buffers=%d pattern=solid-color foreground-color=0xff%06x"
                        + " ! video/x-raw,width=320,height=240,framerate=10/1 ! theoraenc ! queue ! mux."
                        + " audiotestsrc num-buffers=%d samplesperbuffer=441 ! audio/x-raw,rate=44100,channels=2"
                        + " ! audioconvert ! vorbisenc ! queue ! mux. matroskamux name=mux", seconds * 10, rgb,
                        seconds * 100));
    }

    /** Three clips with sound and picture play one after the other, and the player exits after all. */
    @Test
    void aPlaylistOfThreeClipsWithSoundPlaysAll(@TempDir Path dir) throws Exception {
        Path red = solidWithSound(dir, 0xff0000, 2);
        Path green = solidWithSound(dir, 0x00ff00, 2);
        Path blue = solidWithSound(dir, 0x0000ff, 2);
        try (App app = new App(red.toString(), green.toString(), blue.toString())) {
            assertTrue(app.await("item: 3/3 ", 1), app.output());
            BufferedImage third = screenUntil(dir, s -> area(s, 0x0000ff).width > 300);
            assertTrue(area(third, 0x0000ff).width > 300, "the third clip is not shown:\n" + app.output());
            assertTrue(app.process.waitFor(30, TimeUnit.SECONDS), "no exit after the playlist:\n" + app.output());
            assertEquals(0, app.process.exitValue(), app.output());
            for (Path p : List.of(green, blue)) {
                assertTrue(app.log().contains("event: mediaChanged: " + MediaUris.toUri(p.toString())), app.output());
            }
            assertEquals(1, app.log().lines().filter(l -> l.equals("event: endOfStream")).count(), app.output());
        }
    }

    /** --loop wraps a clip with sound and picture (red, then blue) again and again: red follows blue twice. */
    @Test
    void loopWrapsAClipWithSoundTwice(@TempDir Path dir) throws Exception {
        Path clip = clip(dir, "av-red-blue.mkv", "concat name=c ! videoconvert ! theoraenc ! queue ! mux."
                + " videotestsrc num-buffers=10 pattern=solid-color foreground-color=0xffff0000"
                + " ! video/x-raw,width=320,height=240,framerate=10/1 ! c."
                + " videotestsrc num-buffers=10 pattern=solid-color foreground-color=0xff0000ff"
                + " ! video/x-raw,width=320,height=240,framerate=10/1 ! c."
                + " audiotestsrc num-buffers=200 samplesperbuffer=441 ! audio/x-raw,rate=44100,channels=2"
                + " ! audioconvert ! vorbisenc ! queue ! mux. matroskamux name=mux");
        try (App app = new App("--loop", clip.toString())) {
            assertTrue(app.await("event: started", 1), app.output());
            int wraps = 0;
            boolean blueSeen = false;
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
            while (wraps < 2 && System.nanoTime() < deadline) {
                BufferedImage s = screenshot(dir);
                if (area(s, 0x0000ff).width > 300) {
                    blueSeen = true;
                } else if (blueSeen && redArea(s).width > 300) {
                    wraps++;
                    blueSeen = false;
                }
            }
            assertEquals(2, wraps, "the clip did not wrap twice:\n" + app.output());
            assertFalse(app.log().contains("event: endOfStream"), app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
            assertEquals(0, app.process.exitValue(), app.output());
        }
    }

    /** A broken item queued behind a playing one is named (not the one before it) and skipped. */
    @Test
    void aBrokenQueuedItemIsNamedAndSkipped(@TempDir Path dir) throws Exception {
        Path red = solid(dir, 320, 240, "1/1", 0xff0000, 2);
        Path missing = dir.resolve("gone.mkv");
        Path blue = solid(dir, 320, 240, "1/1", 0x0000ff, 3);
        try (App app = new App(red.toString(), missing.toString(), blue.toString())) {
            assertTrue(app.await("item: 3/3 ", 1), app.output());
            assertTrue(app.log().contains("jnm-play: cannot play " + MediaUris.toUri(missing.toString()) + ": "),
                    app.output());
            assertFalse(app.log().contains("jnm-play: cannot play " + MediaUris.toUri(red.toString())),
                    app.output());
            assertTrue(app.process.waitFor(30, TimeUnit.SECONDS), app.output());
            assertEquals(1, app.process.exitValue(), app.output());
        }
    }

    /** File > Open (ctrl+O), a path typed into the file chooser, Enter: that file plays and joins the playlist. */
    @Test
    void fileOpenPlaysTheChosenFile(@TempDir Path dir) throws Exception {
        Path red = solid(dir, 320, 240, "1/1", 0xff0000, 20);
        Path blue = solid(dir, 320, 240, "1/1", 0x0000ff, 20);
        try (App app = new App(red.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            keys("ctrl+o");
            assertTrue(app.await("window: file chooser open", 1), app.output());
            keys("type:" + blue.toAbsolutePath(), "enter");
            assertTrue(app.await("added: 1 item", 1), app.output());
            assertTrue(app.await("item: 2/2 " + MediaUris.toUri(blue.toString()), 1), app.output());
            assertTrue(app.await("event: started", 2), app.output());
            assertTrue(area(screenUntil(dir, s -> area(s, 0x0000ff).width > 300), 0x0000ff).width > 300,
                    "the opened clip is not shown");
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /**
     * ctrl+V takes what another program copied, through the same code as a drop onto the
     * window: a file list (as file managers copy files) or text with a path. The item joins
     * the playlist after the one playing, and plays when its turn comes.
     */
    @ParameterizedTest
    @ValueSource(strings = {"copyfiles", "copytext"})
    void pasteAddsWhatWasCopiedToThePlaylist(String copy, @TempDir Path dir) throws Exception {
        Path red = solid(dir, 320, 240, "1/1", 0xff0000, 20);
        Path blue = solid(dir, 320, 240, "1/1", 0x0000ff, 20);
        try (App app = new App(red.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            // The keys' program owns what it copied until it ends: it holds on until the player has it.
            HeldKeys held = new HeldKeys(copy + ":" + blue.toAbsolutePath(), "ctrl+v");
            try {
                assertTrue(app.await("added: 1 item", 1), app.output());
            } finally {
                held.release();
            }
            keys("n");
            assertTrue(app.await("item: 2/2 " + MediaUris.toUri(blue.toString()), 1), app.output());
            BufferedImage screen = screenUntil(dir, s -> area(s, 0x0000ff).width > 300);
            assertTrue(area(screen, 0x0000ff).width > 300, "the pasted clip is not shown:\n" + app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
        }
    }

    /* The colour of the message line's text. */
    private static final int MESSAGE_RGB = 0xb00020;

    /**
     * A media that cannot be played is reported in the window, and the player goes on with the
     * next item; when it was the last, the window stays open with the message until quit.
     */
    @Test
    void anErrorShowsInTheWindowAndThePlayerGoesOn(@TempDir Path dir) throws Exception {
        Path missing = dir.resolve("no such clip.mkv");
        Path red = solid(dir, 320, 240, "1/1", 0xff0000, 20);
        try (App app = new App(missing.toString(), red.toString())) {
            assertTrue(app.await("item: 2/2 ", 1), app.output());
            assertTrue(app.await("event: started", 1), app.output());
            BufferedImage screen = screenUntil(dir, s -> {
                Rectangle p = redArea(s);
                return p.width > 300 && countNear(s, new Rectangle(0, p.y + p.height, XServer.WIDTH, 40), MESSAGE_RGB,
                        40) > 30;
            });
            Rectangle picture = redArea(screen);
            assertTrue(picture.width > 300, "the next clip does not play:\n" + app.output());
            Rectangle below = new Rectangle(0, picture.y + picture.height, XServer.WIDTH, 40);
            assertTrue(countNear(screen, below, MESSAGE_RGB, 40) > 30, "no message under the picture");
            assertTrue(app.log().contains("jnm-play: cannot play " + MediaUris.toUri(missing.toString())),
                    app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
            assertEquals(1, app.process.exitValue(), "an item failed:\n" + app.output());
        }
        try (App app = new App(missing.toString())) {
            assertTrue(app.await("event: error", 1), app.output());
            Rectangle all = new Rectangle(0, 0, XServer.WIDTH, XServer.HEIGHT);
            BufferedImage screen = screenUntil(dir, s -> countNear(s, all, MESSAGE_RGB, 40) > 30);
            assertTrue(countNear(screen, all, MESSAGE_RGB, 40) > 30, "no message in the window");
            // A window that closed after the last item's error would be gone by now.
            assertFalse(app.process.waitFor(1500, TimeUnit.MILLISECONDS),
                    "the window closed after the error:\n" + app.output());
            keys("q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
            assertEquals(1, app.process.exitValue(), app.output());
        }
    }

    /** --overlay on a display without an XVideo adaptor: one line says so, and ximagesink draws. */
    @Test
    void overlayWithoutXVideoDrawsThroughXimagesink(@TempDir Path dir) throws Exception {
        String plain = x.plainDisplay();
        try (App app = App.on(plain, "--overlay", Media.file("redball.mkv").toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            Rectangle picture = redArea(screenUntil(dir, plain, s -> about(redArea(s), 320, 240)));
            assertTrue(Math.abs(picture.width - 320) <= 2 && Math.abs(picture.height - 240) <= 2,
                    "picture " + picture + "\n" + app.output());
            List<String> notices = app.log().lines().filter(l -> l.startsWith("jnm-play:"))
                    .collect(java.util.stream.Collectors.toList());
            assertEquals(1, notices.size(), app.output());
            assertTrue(notices.get(0).contains("no XVideo output") && notices.get(0).contains("ximagesink"),
                    notices.get(0));
            keysOn(plain, "q");
            assertTrue(app.process.waitFor(20, TimeUnit.SECONDS), app.output());
            assertEquals(0, app.process.exitValue(), app.output());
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
