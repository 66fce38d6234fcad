package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.AppLog;
import corvane.video.impl.gstreamer.testing.ChildJvm;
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
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The window's tracks, subtitles, on-screen messages, playlist panel, resume, recent files,
 * screenshots, A-B loop, pointer, media information and desktop look, on a real X server
 * driven by real key presses and pointer moves. What the player shows is read from the screen;
 * what it did, from its own log lines. Nothing sleeps before a screenshot: the test waits for
 * the player's line, then polls the screen for what should show.
 */
class WindowFeaturesTest {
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
     * jnm-play as a process with a home of its own, whose lines the test reads as they come from
     * its own log (--log): its standard output is shared with the JVM's -Xcheck:jni reports,
     * which can land in the middle of a line.
     */
    static final class App implements AutoCloseable {
        final Process process;
        private final Path logFile;
        private final AppLog log;
        private final StringBuilder out = new StringBuilder();
        private final StringBuilder err = new StringBuilder();

        /** {@code home} is HOME, with its .config as XDG_CONFIG_HOME; {@code jvm} are options before the class. */
        App(Path home, List<String> jvm, String... args) throws IOException {
            List<String> cmd = new ArrayList<>();
            cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
            cmd.add("-Xcheck:jni");
            cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
            cmd.addAll(jvm);
            cmd.add("-cp");
            cmd.add(System.getProperty("jnm.test.classpath"));
            cmd.add(Main.class.getName());
            logFile = Files.createTempFile("jnm-play-log", ".txt");
            cmd.add("--log");
            cmd.add(logFile.toString());
            cmd.addAll(List.of(args));
            ProcessBuilder pb = new ProcessBuilder(cmd);
            pb.environment().put("DISPLAY", x.display());
            pb.environment().put("HOME", home.toString());
            pb.environment().put("XDG_CONFIG_HOME", home.resolve(".config").toString());
            log = new AppLog(logFile).follow();
            process = pb.start();
            pump(process.getInputStream(), out);
            pump(process.getErrorStream(), err);
        }

        App(Path home, String... args) throws IOException {
            this(home, List.of(), args);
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
                    // the process ended
                }
            });
            t.setDaemon(true);
            t.start();
        }

        boolean await(String prefix, int count) throws InterruptedException {
            return await(prefix, count, WAIT);
        }

        boolean await(String prefix, int count, Duration wait) throws InterruptedException {
            return log.await(prefix, count, wait);
        }

        long count(String prefix) {
            return log.count(prefix);
        }

        /** The lines that start with {@code prefix}, in order. */
        List<String> all(String prefix) {
            return log.lines().stream().filter(l -> l.startsWith(prefix)).collect(Collectors.toList());
        }

        String last(String prefix) {
            return log.last(prefix);
        }

        /** When the {@code n}th line (from 1) that starts with {@code prefix} arrived (System.nanoTime), or -1. */
        long arrivalOf(String prefix, int n) {
            return log.arrivalOf(prefix, n);
        }

        /** Its own lines, then its standard output and standard error (the JVM's and the library's prints too). */
        String output() {
            String o;
            String e;
            synchronized (out) {
                o = out.toString();
            }
            synchronized (err) {
                e = err.toString();
            }
            return log.text() + "--- stdout ---\n" + o + "--- stderr ---\n" + e;
        }

        void quit() throws Exception {
            keys("q");
            assertTrue(process.waitFor(20, TimeUnit.SECONDS), "no exit after q:\n" + output());
            WindowPlayerAppTest.assertNoJniWarningsOfOurs(output());
        }

        @Override
        public void close() throws IOException {
            process.destroyForcibly();
            log.close();
            Files.deleteIfExists(logFile);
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

    private static Thread keysInBackground(String... keys) {
        return RobotKeys.inBackground(() -> keys(keys));
    }

    private static BufferedImage screenshot(Path dir) throws Exception {
        Path png = dir.resolve("screen-" + System.nanoTime() + ".png");
        Process p = XServer.withoutSanitizer(new ProcessBuilder("sh", "-c",
                "xwd -root -silent -display \"$1\" | convert xwd:- \"png:$2\"", "sh", x.display(), png.toString()))
                .redirectErrorStream(true).start();
        assertTrue(p.waitFor(30, TimeUnit.SECONDS) && p.exitValue() == 0, "screenshot failed");
        BufferedImage image = ImageIO.read(png.toFile());
        Files.delete(png);
        return image;
    }

    /** Screenshots until {@code shows} holds for one (20 s at most); returns the last taken. */
    private static BufferedImage screenUntil(Path dir, Predicate<BufferedImage> shows) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        BufferedImage screen = screenshot(dir);
        while (!shows.test(screen) && System.nanoTime() < deadline) {
            Thread.sleep(150);
            screen = screenshot(dir);
        }
        return screen;
    }

    /** Makes a clip with gst-launch-1.0 from the words of a pipeline (a filesink is added as {@code f}). */
    private static Path clip(Path dir, String name, String... pipeline) throws Exception {
        Path file = dir.resolve(name);
        List<String> cmd = new ArrayList<>(List.of("gst-launch-1.0", "-q", "filesink", "name=f",
                "location=" + file));
        for (String part : pipeline) {
            cmd.addAll(List.of(part.split(" ")));
        }
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, TimeUnit.SECONDS) && p.exitValue() == 0, "could not make " + name + ": " + out);
        return file;
    }

    /** {@code seconds} of one colour, 10 frames a second, with a 440 Hz tone: Theora and Vorbis in Matroska. */
    private static Path solid(Path dir, String name, int width, int height, int rgb, int seconds) throws Exception {
        return clip(dir, name, "matroskamux name=m ! f.",
                String.format("videotestsrc num-buffers=%d pattern=solid-color foreground-color=0xff%06x"
                        + " ! video/x-raw,width=%d,height=%d,framerate=10/1 ! theoraenc ! m.", seconds * 10, rgb,
                        width, height),
                String.format("audiotestsrc freq=440 num-buffers=%d ! vorbisenc ! m.", seconds * 44100 / 1024));
    }

    /*
     * One line from the start to {@code seconds}, then a few more after that: GStreamer's type
     * finding does not take a file of only a few dozen bytes for SRT.
     */
    private static Path srt(Path dir, String name, String text, int seconds) throws IOException {
        StringBuilder b = new StringBuilder(String.format("1\n00:00:00,000 --> 00:00:%02d,000\n%s\n\n", seconds, text));
        for (int i = 2; i < 12; i++) {
            b.append(String.format("%d\n00:01:%02d,000 --> 00:01:%02d,500\nLater line %d\n\n", i, i, i, i));
        }
        return Files.writeString(dir.resolve(name), b);
    }

    /** SRT cues of {@code text}, back to back, 2 s each, for {@code seconds}. */
    private static String everyTwoSeconds(String text, int seconds) {
        StringBuilder srt = new StringBuilder();
        for (int i = 0, t = 0; t < seconds; i++, t += 2) {
            srt.append(i + 1).append('\n')
                    .append(String.format("00:%02d:%02d,000 --> 00:%02d:%02d,000%n", t / 60, t % 60, (t + 2) / 60,
                            (t + 2) % 60).replace(System.lineSeparator(), "\n"))
                    .append(text).append("\n\n");
        }
        return srt.toString();
    }

    /**
     * Blue video of 60 s with two audio tracks (440 Hz, 1000 Hz) and two subtitle tracks: a
     * narrow line in the first, a wide one in the second.
     */
    private static Path tracksClip(Path dir) throws Exception {
        // A line every 2 s in each track, as subtitles come (subparse is named, so no type finding
        // is needed). A switch shows the new track from its next line: a line that began before
        // the point the media is read again from is not read again. 60 s: the test goes through
        // several switches, each waited for, on a busy machine.
        Path narrow = Files.writeString(dir.resolve("narrow.srt"), everyTwoSeconds("ii", 60));
        Path wide = Files.writeString(dir.resolve("wide.srt"), everyTwoSeconds("WWWWWWWWWWWWWW", 60));
        return clip(dir, "tracks.mkv", "matroskamux name=m ! f.",
                "videotestsrc num-buffers=600 pattern=solid-color foreground-color=0xff0000ff"
                        + " ! video/x-raw,width=640,height=480,framerate=10/1 ! theoraenc ! m.",
                "audiotestsrc freq=440 num-buffers=2584 ! vorbisenc ! m.",
                "audiotestsrc freq=1000 num-buffers=2584 ! vorbisenc ! m.",
                "filesrc location=" + narrow + " ! subparse ! text/x-raw,format=utf8 ! m.",
                "filesrc location=" + wide + " ! subparse ! text/x-raw,format=utf8 ! m.");
    }

    private static boolean near(int rgb, int want, int tolerance) {
        return Math.abs((rgb >> 16 & 0xff) - (want >> 16 & 0xff)) <= tolerance
                && Math.abs((rgb >> 8 & 0xff) - (want >> 8 & 0xff)) <= tolerance
                && Math.abs((rgb & 0xff) - (want & 0xff)) <= tolerance;
    }

    private static long countNear(BufferedImage screen, Rectangle r, int rgb, int tolerance) {
        long n = 0;
        for (int y = Math.max(0, r.y); y < Math.min(screen.getHeight(), r.y + r.height); y++) {
            for (int x = Math.max(0, r.x); x < Math.min(screen.getWidth(), r.x + r.width); x++) {
                if (near(screen.getRGB(x, y), rgb, tolerance)) {
                    n++;
                }
            }
        }
        return n;
    }

    /** The bounding box of the pixels near {@code rgb} inside {@code r}, empty when there are none. */
    private static Rectangle box(BufferedImage screen, Rectangle r, int rgb, int tolerance) {
        int minX = Integer.MAX_VALUE, minY = Integer.MAX_VALUE, maxX = -1, maxY = -1;
        for (int y = Math.max(0, r.y); y < Math.min(screen.getHeight(), r.y + r.height); y++) {
            for (int x = Math.max(0, r.x); x < Math.min(screen.getWidth(), r.x + r.width); x++) {
                if (near(screen.getRGB(x, y), rgb, tolerance)) {
                    minX = Math.min(minX, x);
                    minY = Math.min(minY, y);
                    maxX = Math.max(maxX, x);
                    maxY = Math.max(maxY, y);
                }
            }
        }
        return maxX < 0 ? new Rectangle() : new Rectangle(minX, minY, maxX - minX + 1, maxY - minY + 1);
    }

    private static final Rectangle SCREEN = new Rectangle(0, 0, XServer.WIDTH, XServer.HEIGHT);

    /** Where the picture of colour {@code rgb} is, once the window shows it. */
    private static Rectangle picture(Path dir, int rgb) throws Exception {
        BufferedImage screen = screenUntil(dir, s -> box(s, SCREEN, rgb, 60).width > 200);
        Rectangle r = box(screen, SCREEN, rgb, 60);
        assertTrue(r.width > 200, "the picture does not show: " + r);
        return r;
    }

    private static final Pattern TONE = Pattern.compile("audio: tone (\\d+) Hz");

    /** The tone of the {@code n}th "audio: tone" line, waiting for it. */
    private static int tone(App app, int n) throws Exception {
        assertTrue(app.await("audio: tone", n), app.output());
        Matcher m = TONE.matcher(app.all("audio: tone").get(n - 1));
        assertTrue(m.matches());
        return Integer.parseInt(m.group(1));
    }

    /* Near-white: subtitle and message text. */
    private static final int WHITE = 0xffffff;

    /**
     * 'a' switches the audio track (the tone the player sends to its audio output changes
     * from 440 to 1000 Hz, and back in full screen), 'j' the subtitle track (the wide line
     * replaces the narrow one in the picture) and then turns subtitles off (no line), 'v'
     * shows them again.
     */
    @Test
    void audioAndSubtitleTracksSwitchFromTheKeyboard(@TempDir Path dir) throws Exception {
        Path clip = tracksClip(dir);
        try (App app = new App(dir, List.of("-Djnm.play.tones=true"), clip.toString())) {
            assertTrue(app.await("tracks: audio 1/2, subtitles 1/2", 1), app.output());
            Rectangle video = picture(dir, 0x0000ff);
            Rectangle lower = new Rectangle(video.x, video.y + video.height * 2 / 3, video.width, video.height / 3);
            BufferedImage first = screenUntil(dir, s -> box(s, lower, WHITE, 40).width > 0);
            int narrow = box(first, lower, WHITE, 40).width;
            assertTrue(narrow > 0, "no subtitle line in the picture");
            int tones = (int) app.count("audio: tone");
            assertEquals(440, tone(app, tones + 1), 20, app.output());

            keys("a");
            assertTrue(app.await("key: audio track 2/2", 1), app.output());
            assertTrue(app.await("tracks: audio 2/2", 1), app.output());
            // The line after the next one is all of the new track's.
            tones = (int) app.count("audio: tone");
            assertEquals(1000, tone(app, tones + 2), 20, app.output());

            keys("j");
            assertTrue(app.await("key: subtitle track 2/2", 1), app.output());
            BufferedImage second = screenUntil(dir, s -> box(s, lower, WHITE, 40).width > 3 * narrow);
            assertTrue(box(second, lower, WHITE, 40).width > 3 * narrow,
                    "the second track's wide line does not show: " + box(second, lower, WHITE, 40) + " vs " + narrow
                            + "\n" + app.output());

            keys("j");
            assertTrue(app.await("key: subtitles off", 1), app.output());
            assertTrue(app.await("tracks: audio 2/2, subtitles off/2", 1), app.output());
            BufferedImage off = screenUntil(dir, s -> countNear(s, lower, WHITE, 40) == 0);
            assertEquals(0, countNear(off, lower, WHITE, 40), "subtitles still shown after turning them off");

            keys("v");
            assertTrue(app.await("key: subtitles shown", 1), app.output());
            BufferedImage again = screenUntil(dir, s -> box(s, lower, WHITE, 40).width > 0);
            assertTrue(box(again, lower, WHITE, 40).width > 0, "subtitles not shown again");

            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            keys("a");
            assertTrue(app.await("key: audio track 1/2", 1), app.output());
            tones = (int) app.count("audio: tone");
            assertEquals(440, tone(app, tones + 2), 20, app.output());
            app.quit();
        }
    }

    /**
     * --sub FILE shows an external subtitle file with the media; a subtitle file dropped onto
     * the window (here pasted, which goes through the same handler) is shown with the media
     * playing, which goes on from where it was.
     */
    @Test
    void subtitleFilesFromTheCommandLineAndDroppedOntoTheWindow(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, "red.mkv", 640, 480, 0xff0000, 30);
        Path wide = srt(dir, "line.srt", "WWWWWWWWWWWW", 30);
        try (App app = new App(dir, "--sub", wide.toString(), clip.toString())) {
            assertTrue(app.await("tracks: audio 1/1, subtitles 1/1", 1), app.output());
            Rectangle video = picture(dir, 0xff0000);
            Rectangle lower = new Rectangle(video.x, video.y + video.height * 2 / 3, video.width, video.height / 3);
            BufferedImage shown = screenUntil(dir, s -> box(s, lower, WHITE, 40).width > 100);
            assertTrue(box(shown, lower, WHITE, 40).width > 100, "the --sub line does not show");
            app.quit();
        }
        try (App app = new App(dir, "--no-resume", clip.toString())) {
            assertTrue(app.await("tracks: audio 1/1, subtitles off/0", 1), app.output());
            Rectangle video = picture(dir, 0xff0000);
            Rectangle lower = new Rectangle(video.x, video.y + video.height * 2 / 3, video.width, video.height / 3);
            assertEquals(0, countNear(screenshot(dir), lower, WHITE, 40), "a line without subtitles");
            keys("right", "right");
            assertTrue(app.await("key: seek to", 2), app.output());
            keys("copyfiles:" + wide.toAbsolutePath(), "ctrl+v", "wait:1000");
            assertTrue(app.await("subtitles: " + MediaUris.toUri(wide.toString()), 1), app.output());
            Matcher from = Pattern.compile(".* from (\\d+\\.\\d+) s").matcher(app.last("subtitles: "));
            assertTrue(from.matches(), app.output());
            assertTrue(Double.parseDouble(from.group(1)) >= 9, "reopened from the start:\n" + app.output());
            assertTrue(app.await("tracks: audio 1/1, subtitles 1/1", 1), app.output());
            BufferedImage shown = screenUntil(dir, s -> box(s, lower, WHITE, 40).width > 100);
            assertTrue(box(shown, lower, WHITE, 40).width > 100, "the dropped file's line does not show");
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            double paused = seconds(app.last("key: pause at "));
            assertTrue(paused >= Double.parseDouble(from.group(1)), "went back to the start:\n" + app.output());
            assertFalse(app.output().contains("added: "), "the subtitle file went into the playlist");
            app.quit();
        }
    }

    private static double seconds(String line) {
        Matcher m = Pattern.compile(".*?(?:(\\d+):)?(\\d+\\.\\d+)(?: s)?\\b.*").matcher(line);
        assertTrue(m.matches(), line);
        return (m.group(1) != null ? Integer.parseInt(m.group(1)) * 60 : 0) + Double.parseDouble(m.group(2));
    }

    /** Near-white text at the top left of the picture area, where messages and the information show. */
    private static Rectangle topLeft(Rectangle area) {
        return new Rectangle(area.x, area.y, Math.min(area.width, 420), 80);
    }

    /**
     * Volume, mute, speed and seek keys put a short message over the picture that goes again
     * after about a second; in full screen too.
     */
    @Test
    void keysPutAShortMessageOverThePicture(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, "red.mkv", 640, 480, 0xff0000, 30);
        try (App app = new App(dir, clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            Rectangle video = picture(dir, 0xff0000);
            Rectangle corner = topLeft(new Rectangle(video.x - 40, video.y, video.width + 80, video.height));
            assertEquals(0, countNear(screenshot(dir), corner, WHITE, 50), "text before any key");
            // The message lasts about a second, about as long as the key sender takes to exit:
            // the screen is watched from the player's line on, while the sender still runs.
            Thread sender = keysInBackground("down");
            assertTrue(app.await("osd: Volume: 95%", 1), app.output());
            BufferedImage shown = screenUntil(dir, s -> countNear(s, corner, WHITE, 50) > 40);
            sender.join();
            assertTrue(countNear(shown, corner, WHITE, 50) > 40, "no message over the picture");
            assertTrue(app.await("osd: hidden", 1), app.output());
            double lasted = (app.arrivalOf("osd: hidden", 1) - app.arrivalOf("osd: Volume: 95%", 1)) / 1e9;
            assertTrue(lasted > 0.8 && lasted < 3, "the message stayed " + lasted + " s");
            BufferedImage gone = screenUntil(dir, s -> countNear(s, corner, WHITE, 50) == 0);
            assertEquals(0, countNear(gone, corner, WHITE, 50), "the message stayed on the picture");

            keys("m", "close_bracket", "right");
            assertTrue(app.await("osd: Mute", 1), app.output());
            assertTrue(app.await("osd: Speed: 1.25\u00d7", 1), app.output());
            assertTrue(app.await("osd: Seek: 0:", 1), app.output());
            assertTrue(app.last("osd: Seek: ").endsWith(" / 0:30"), app.output());

            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            BufferedImage clear = screenUntil(dir, s -> countNear(s, topLeft(SCREEN), WHITE, 50) == 0);
            assertEquals(0, countNear(clear, topLeft(SCREEN), WHITE, 50), app.output());
            sender = keysInBackground("up");
            assertTrue(app.await("osd: Volume: 100% (muted)", 1), app.output());
            BufferedImage full = screenUntil(dir, s -> countNear(s, topLeft(SCREEN), WHITE, 50) > 40);
            sender.join();
            assertTrue(countNear(full, topLeft(SCREEN), WHITE, 50) > 40, "no message in full screen");
            app.quit();
        }
    }

    private static final Pattern LIST = Pattern.compile(
            "playlist: shown, (\\d+) items, list at (\\d+),(\\d+) (\\d+)x(\\d+), rows (\\d+) high");

    /**
     * F8 shows the playlist beside the picture: a double click plays any item, an item that
     * cannot be played is marked in red, Delete takes the selected item out.
     */
    @Test
    void thePlaylistPanelShowsJumpsAndRemoves(@TempDir Path dir) throws Exception {
        Path red = solid(dir, "red.mkv", 320, 240, 0xff0000, 30);
        Path blue = solid(dir, "blue.mkv", 320, 240, 0x0000ff, 30);
        Path missing = dir.resolve("missing.mkv");
        Path green = solid(dir, "green.mkv", 320, 240, 0x00ff00, 30);
        try (App app = new App(dir, red.toString(), blue.toString(), missing.toString(), green.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            picture(dir, 0xff0000);
            BufferedImage before = screenshot(dir);
            keys("f8");
            assertTrue(app.await("playlist: shown", 1), app.output());
            Matcher m = LIST.matcher(app.last("playlist: shown"));
            assertTrue(m.matches(), app.output());
            assertEquals(4, Integer.parseInt(m.group(1)));
            Rectangle list = new Rectangle(Integer.parseInt(m.group(2)), Integer.parseInt(m.group(3)),
                    Integer.parseInt(m.group(4)), Integer.parseInt(m.group(5)));
            int row = Integer.parseInt(m.group(6));
            assertTrue(row > 5 && list.width > 100, app.output());
            // Its rows hold text: dark pixels on the list's light background, which were not there before.
            Rectangle rows = new Rectangle(list.x, list.y, list.width, row * 4);
            BufferedImage shown = screenUntil(dir, s -> countNear(s, rows, 0x000000, 90) > 50);
            assertTrue(countNear(shown, rows, 0x000000, 90) > 50 && countNear(before, rows, 0x000000, 90)
                    != countNear(shown, rows, 0x000000, 90), "no playlist on the screen");

            keys("doubleclick@" + (list.x + 40) + "," + (list.y + row * 3 / 2));
            assertTrue(app.await("playlist: play 2", 1), app.output());
            assertTrue(app.await("item: 2/4 " + MediaUris.toUri(blue.toString()), 1), app.output());
            picture(dir, 0x0000ff);

            keys("doubleclick@" + (list.x + 40) + "," + (list.y + row * 5 / 2));
            assertTrue(app.await("playlist: play 3", 1), app.output());
            // Skipped as ever: the item after it plays; the broken one is marked in the list.
            assertTrue(app.await("item: 4/4 ", 1), app.output());
            assertTrue(app.output().contains("jnm-play: cannot play " + MediaUris.toUri(missing.toString())),
                    app.output());
            Rectangle third = new Rectangle(list.x, list.y + row * 2, list.width, row);
            BufferedImage marked = screenUntil(dir, s -> countNear(s, third, 0xc00000, 60) > 10);
            assertTrue(countNear(marked, third, 0xc00000, 60) > 10, "the broken item is not marked in red");

            // Select the first item with a click, then Delete.
            keys("click@" + (list.x + 40) + "," + (list.y + row / 2), "delete");
            assertTrue(app.await("playlist: removed 1 " + MediaUris.toUri(red.toString()), 1), app.output());
            keys("f8", "f8");
            assertTrue(app.await("playlist: shown", 2), app.output());
            Matcher again = LIST.matcher(app.last("playlist: shown"));
            assertTrue(again.matches() && again.group(1).equals("3"), app.output());
            // Still playing the green one, now item 3 of 3.
            keys("p");
            assertTrue(app.await("item: 2/3 " + MediaUris.toUri(missing.toString()), 1), app.output());

            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            // The picture (4:3, as the screen) would fill the screen's right edge; the list is there instead.
            Rectangle edge = new Rectangle(XServer.WIDTH - 60, 60, 60, 200);
            BufferedImage full = screenUntil(dir, s -> countNear(s, edge, 0x00ff00, 60) == 0
                    && countNear(s, edge, 0xf0f0f0, 40) > 60 * 200 / 2);
            assertTrue(countNear(full, edge, 0x00ff00, 60) == 0 && countNear(full, edge, 0xf0f0f0, 40) > 60 * 200 / 2,
                    "no playlist in full screen");
            app.quit();
        }
    }

    /**
     * A file left in the middle starts there again next time, unless --no-resume; the files
     * played are in File > Open Recent, most recent first, and play from there.
     */
    @Test
    void filesResumeWhereTheyWereLeftAndOpenRecentPlaysThem(@TempDir Path dir) throws Exception {
        Path red = solid(dir, "red.mkv", 320, 240, 0xff0000, 40);
        Path blue = solid(dir, "blue.mkv", 320, 240, 0x0000ff, 40);
        String redUri = MediaUris.toUri(red.toString());
        try (App app = new App(dir, red.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            picture(dir, 0xff0000);
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            for (int i = 1; i <= 3; i++) {
                keys("right");
                assertTrue(app.await("event: seekDone", i), app.output());
            }
            app.quit();
        }
        Path positions = dir.resolve(".config/jnm-play/positions");
        String saved = Files.readString(positions);
        assertTrue(saved.matches("(?s)1[4-6]\\d{9}\t" + Pattern.quote(redUri) + "\n"), saved);

        try (App app = new App(dir, red.toString())) {
            assertTrue(app.await("resume: " + redUri + " at 1", 1), app.output());
            assertTrue(app.await("osd: Resumed at 0:1", 1), app.output());
            assertTrue(app.await("event: seekDone", 1), app.output());
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            assertTrue(seconds(app.last("key: pause at ")) >= 14, app.output());
            keys("home");
            assertTrue(app.await("event: seekDone", 2), app.output());
            app.quit(); // near the start: forgotten
        }
        assertEquals("", Files.readString(positions).trim());

        try (App app = new App(dir, red.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            picture(dir, 0xff0000);
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            for (int i = 1; i <= 3; i++) {
                keys("right");
                assertTrue(app.await("event: seekDone", i), app.output());
            }
            app.quit();
        }
        try (App app = new App(dir, "--no-resume", red.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            picture(dir, 0xff0000);
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());
            assertTrue(seconds(app.last("key: pause at ")) < 5, "resumed with --no-resume:\n" + app.output());
            assertFalse(app.output().contains("resume: "), app.output());
            app.quit();
        }
        assertTrue(Files.readString(positions).contains(redUri), "--no-resume forgot the position");

        List<String> recent = Files.readAllLines(dir.resolve(".config/jnm-play/recent"));
        assertEquals(List.of(redUri), recent);
        try (App app = new App(dir, "--no-resume", blue.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            picture(dir, 0x0000ff);
            // File, Open Recent, the second entry (the first is the blue clip playing now).
            keys("alt+f", "wait:300", "r", "wait:300", "2");
            assertTrue(app.await("recent: " + redUri, 1), app.output());
            assertTrue(app.await("item: 2/2 " + redUri, 1), app.output());
            picture(dir, 0xff0000);
            app.quit();
        }
        assertEquals(List.of(redUri, MediaUris.toUri(blue.toString())),
                Files.readAllLines(dir.resolve(".config/jnm-play/recent")));
    }

    private static final Pattern SHOT = Pattern.compile("screenshot: (.*\\.png) \\((\\d+)x(\\d+)\\)");

    /**
     * 's' writes the frame shown at the video's own size (1280x720, shown at 800x450) into the
     * Pictures folder that user-dirs.dirs names, and says where; in full screen too.
     */
    @Test
    void theScreenshotKeyWritesTheFrameAtFullSizeToPictures(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, "green wide.mkv", 1280, 720, 0x00ff00, 30);
        Files.createDirectories(dir.resolve(".config"));
        Files.writeString(dir.resolve(".config/user-dirs.dirs"), "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
        try (App app = new App(dir, clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            Rectangle shown = picture(dir, 0x00ff00);
            assertTrue(shown.width <= XServer.WIDTH, "" + shown);
            keys("s");
            assertTrue(app.await("screenshot: ", 1), app.output());
            assertTrue(app.await("osd: Screenshot: " + dir.resolve("Bilder"), 1), app.output());
            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            keys("s");
            assertTrue(app.await("screenshot: ", 2), app.output());
            List<String> files = new ArrayList<>();
            for (String line : app.all("screenshot: ")) {
                Matcher m = SHOT.matcher(line);
                assertTrue(m.matches(), line);
                assertEquals("1280x720", m.group(2) + "x" + m.group(3), line);
                Path file = Paths.get(m.group(1));
                assertEquals(dir.resolve("Bilder"), file.getParent(), line);
                BufferedImage image = ImageIO.read(file.toFile());
                assertEquals(1280, image.getWidth());
                assertEquals(720, image.getHeight());
                Rectangle all = new Rectangle(0, 0, 1280, 720);
                assertTrue(countNear(image, all, 0x00ff00, 60) > 1280 * 720 * 99L / 100, "not the green frame");
                files.add(file.getFileName().toString());
            }
            assertEquals(2, files.stream().distinct().count(), "the second screenshot overwrote the first: " + files);
            assertTrue(files.get(0).startsWith("jnm-play-green_wide-"), files.toString());
            app.quit();
        }
    }

    /**
     * 'l' sets A, then B: playback jumps back to A whenever it reaches B, never passing B by
     * much; a third 'l' clears the loop and playback goes past B.
     */
    @Test
    void theABLoopRepeatsTheStretchBetweenItsEnds(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, "red.mkv", 320, 240, 0xff0000, 30);
        try (App app = new App(dir, clip.toString())) {
            assertTrue(app.await("event: started", 1), app.output());
            keys("wait:500", "l", "wait:1500", "l");
            assertTrue(app.await("ab-loop: B at", 1), app.output());
            Matcher m = Pattern.compile("ab-loop: B at (\\d+\\.\\d+) s, from (\\d+\\.\\d+) s")
                    .matcher(app.last("ab-loop: B at"));
            assertTrue(m.matches(), app.output());
            double b = Double.parseDouble(m.group(1));
            double a = Double.parseDouble(m.group(2));
            assertTrue(b - a > 1, app.output());
            assertTrue(app.await("ab-loop: back to A", 3), app.output());
            for (String line : app.all("ab-loop: back to A from ")) {
                double at = seconds(line);
                assertTrue(at >= b && at < b + 0.5, "jumped back at " + at + " for B at " + b + ":\n" + app.output());
            }
            double lap = (app.arrivalOf("ab-loop: back to A", 3) - app.arrivalOf("ab-loop: back to A", 2)) / 1e9;
            assertEquals(b - a, lap, 0.6, "a lap of the loop took " + lap + " s:\n" + app.output());
            keys("l");
            assertTrue(app.await("ab-loop: off", 1), app.output());
            long laps = app.count("ab-loop: back to A");
            keys("wait:" + Math.round((b - a + 1.5) * 1000), "space");
            assertTrue(app.await("key: pause at", 1), app.output());
            assertTrue(seconds(app.last("key: pause at ")) > b + 0.5, app.output());
            assertTrue(app.count("ab-loop: back to A") <= laps + 1, app.output());
            app.quit();
        }
    }

    private static final Pattern SIZED = Pattern.compile(
            "window: video area (\\d+)x(\\d+) for .*, seek bar at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)");
    private static final Pattern HOVER = Pattern.compile("seekbar: hover (\\d+):(\\d+) at (\\d+),(\\d+) (\\d+)x(\\d+)");

    /**
     * The wheel over the picture changes the volume, over the seek bar it seeks; the pointer
     * over the seek bar shows the time under it in a label above the bar, in full screen too.
     */
    @Test
    void theWheelAndTheSeekBarHover(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, "red.mkv", 640, 480, 0xff0000, 40);
        try (App app = new App(dir, clip.toString())) {
            assertTrue(app.await("window: video area", 1), app.output());
            Matcher sized = SIZED.matcher(app.last("window: video area"));
            assertTrue(sized.matches(), app.output());
            Rectangle bar = new Rectangle(Integer.parseInt(sized.group(3)), Integer.parseInt(sized.group(4)),
                    Integer.parseInt(sized.group(5)), Integer.parseInt(sized.group(6)));
            Rectangle video = picture(dir, 0xff0000);
            keys("space");
            assertTrue(app.await("key: pause at", 1), app.output());

            keys("wheel@" + (video.x + 100) + "," + (video.y + 100) + ":2");
            assertTrue(app.await("wheel: volume 90%", 1), app.output());
            keys("wheel@" + (video.x + 100) + "," + (video.y + 100) + ":-1");
            assertTrue(app.await("wheel: volume 95%", 2), app.output());

            keys("wheel@" + (bar.x + bar.width / 2) + "," + (bar.y + bar.height / 2) + ":-2");
            assertTrue(app.await("wheel: seek to", 1), app.output());
            assertTrue(seconds(app.last("wheel: seek to ")) >= 4.5, app.output());
            assertFalse(app.output().contains("wheel: volume 100%"), "the wheel over the bar changed the volume");

            hover(app, dir, bar, 1, 40);
            keys("move@" + (video.x + 100) + "," + (video.y + 100));
            assertTrue(app.await("seekbar: hover hidden", 1), app.output());

            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            keys("move@400,300", "move@410,310");
            assertTrue(app.await("window: controls shown", 1), app.output());
            Matcher full = Pattern.compile(".*seek bar at (\\d+),(\\d+) (\\d+)x(\\d+)\\)")
                    .matcher(app.last("window: controls shown"));
            assertTrue(full.matches(), app.output());
            Rectangle fullBar = new Rectangle(Integer.parseInt(full.group(1)), Integer.parseInt(full.group(2)),
                    Integer.parseInt(full.group(3)), Integer.parseInt(full.group(4)));
            hover(app, dir, fullBar, 2, 40);
            app.quit();
        }
    }

    /* Moves the pointer over a quarter of the bar; the time shown is a quarter of the duration, in a label on the screen. */
    private static void hover(App app, Path dir, Rectangle bar, int n, int durationSeconds) throws Exception {
        Predicate<String> time = l -> HOVER.matcher(l).matches();
        long before = app.all("seekbar: hover ").stream().filter(time).count();
        // In full screen the bar, and the label with it, goes 2.5 s after the pointer stopped:
        // the screen is watched from the player's line on, while the sender still runs. The
        // sender first puts the pointer off the bar ("hover hidden"), so the line awaited is
        // the next one with a time.
        Thread sender = keysInBackground("move@" + (bar.x + bar.width / 4) + "," + (bar.y + bar.height / 2),
                "move@" + (bar.x + bar.width / 4 + 1) + "," + (bar.y + bar.height / 2));
        assertTrue(app.log.awaitLines(all -> all.stream().filter(time).count() > before, WAIT), app.output());
        String line = app.all("seekbar: hover ").stream().filter(time).reduce((p, q) -> q).orElse("");
        Matcher m = HOVER.matcher(line);
        assertTrue(m.matches(), app.output());
        int shownSeconds = Integer.parseInt(m.group(1)) * 60 + Integer.parseInt(m.group(2));
        // The track is a little narrower than the slider: near a quarter, not exactly.
        assertEquals(durationSeconds / 4.0, shownSeconds, durationSeconds / 10.0, line);
        Rectangle label = new Rectangle(Integer.parseInt(m.group(3)), Integer.parseInt(m.group(4)),
                Integer.parseInt(m.group(5)), Integer.parseInt(m.group(6)));
        // In the window's coordinates; the window's top left is on the screen's in these tests
        // (no window manager), so the label's pixels are where it says: dark, with light text.
        BufferedImage screen = screenUntil(dir, s -> countNear(s, label, 0x202020, 12) > label.width * label.height / 3);
        assertTrue(countNear(screen, label, 0x202020, 12) > label.width * label.height / 3,
                "no time label above the bar at " + label + " (" + n + ")");
        sender.join();
        assertTrue(countNear(screen, label, WHITE, 60) > 10, "no time in the label");
    }

    /**
     * 'i' shows the media's format, codecs, size, frame rate, bit rate, duration and tags over
     * the picture, and hides it again; in full screen too.
     */
    @Test
    void theInformationKeyShowsWhatTheMediaIs(@TempDir Path dir) throws Exception {
        Path clip = clip(dir, "tagged.mkv", "matroskamux name=m ! f.",
                "videotestsrc num-buffers=1000 pattern=solid-color foreground-color=0xffff0000"
                        + " ! video/x-raw,width=640,height=480,framerate=25/1"
                        + " ! taginject tags=title=Harbour_at_dawn,artist=Corvane_Tests ! theoraenc ! m.",
                "audiotestsrc freq=440 num-buffers=1723 ! audio/x-raw,rate=44100,channels=2 ! vorbisenc ! m.");
        try (App app = new App(dir, clip.toString())) {
            assertTrue(app.await("event: started", 1), app.output());
            Rectangle video = picture(dir, 0xff0000);
            keys("wait:600", "i");
            assertTrue(app.await("info: Tracks:", 1), app.output());
            String info = String.join("\n", app.all("info: "));
            for (String want : new String[] {"info: File:      tagged.mkv", "info: Format:    Matroska",
                "info: Video:     Theora", "640x480", "25.000 fps", "info: Audio:     Vorbis", "2 channels",
                "info: Bit rate:  ", "info: Duration:  40.0", "info: Tracks:    1 video, 1 audio, 0 subtitle",
                "info: Title:     Harbour_at_dawn", "info: Artist:    Corvane_Tests"}) {
                assertTrue(info.contains(want), "no '" + want + "' in\n" + info);
            }
            Rectangle box = new Rectangle(video.x, video.y, Math.min(video.width, 300), 150);
            BufferedImage shown = screenUntil(dir, s -> countNear(s, box, 0xff0000, 60) < box.width * box.height / 2);
            assertTrue(countNear(shown, box, 0xff0000, 60) < box.width * box.height / 2
                    && countNear(shown, box, WHITE, 60) > 100, "no information over the picture");
            keys("i");
            assertTrue(app.await("info: hidden", 1), app.output());
            BufferedImage gone = screenUntil(dir, s -> countNear(s, box, 0xff0000, 60) == (long) box.width * box.height);
            assertEquals((long) box.width * box.height, countNear(gone, box, 0xff0000, 60), "the information stayed");

            keys("f");
            assertTrue(app.await("window: full screen on", 1), app.output());
            keys("i");
            assertTrue(app.await("info: Tracks:", 2), app.output());
            Rectangle corner = new Rectangle(0, 0, 300, 150);
            BufferedImage full = screenUntil(dir, s -> countNear(s, corner, WHITE, 60) > 100);
            assertTrue(countNear(full, corner, WHITE, 60) > 100, "no information in full screen");
            app.quit();
        }
    }

    /**
     * With the X video sink drawing the picture (--overlay), the message and the media
     * information show in a small window over the picture instead.
     */
    @Test
    void withOverlayOutputMessagesAndInformationShowOverThePicture(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, "red.mkv", 640, 480, 0xff0000, 30);
        try (App app = new App(dir, "--overlay", clip.toString())) {
            assertTrue(app.await("event: started", 1), app.output());
            Rectangle video = picture(dir, 0xff0000);
            Rectangle corner = new Rectangle(video.x, video.y, 300, 150);
            keys("i");
            assertTrue(app.await("info: Tracks:", 1), app.output());
            BufferedImage shown = screenUntil(dir, s -> countNear(s, corner, WHITE, 60) > 100);
            assertTrue(countNear(shown, corner, WHITE, 60) > 100, "no information over the overlay picture");
            keys("i");
            assertTrue(app.await("info: hidden", 1), app.output());
            BufferedImage gone = screenUntil(dir, s -> countNear(s, corner, WHITE, 60) == 0);
            assertEquals(0, countNear(gone, corner, WHITE, 60), "the information stayed");
            Thread sender = keysInBackground("down");
            assertTrue(app.await("osd: Volume: 95%", 1), app.output());
            BufferedImage message = screenUntil(dir, s -> countNear(s, corner, WHITE, 60) > 40);
            sender.join();
            assertTrue(countNear(message, corner, WHITE, 60) > 40, "no message over the overlay picture");
            app.quit();
        }
    }

    /**
     * The window takes GTK's look where GTK is installed (a look named with swing.defaultlaf
     * wins); the open dialog lists media files only by default, not text or subtitle files.
     */
    @Test
    void theDesktopLookAndTheOpenDialogsMediaFilter(@TempDir Path dir) throws Exception {
        Path clip = solid(dir, "clip.mkv", 320, 240, 0xff0000, 30);
        Files.writeString(dir.resolve("notes.txt"), "not media\n");
        srt(dir, "clip.srt", "line", 5);
        Files.write(dir.resolve("song.flac"), new byte[16]);
        try (App app = new App(dir, clip.toString())) {
            assertTrue(app.await("window: look and feel ", 1), app.output());
            assertEquals("window: look and feel GTK look and feel", app.last("window: look and feel "));
            assertTrue(app.await("window: video area", 1), app.output());
            keys("ctrl+o");
            assertTrue(app.await("open dialog: ", 1), app.output());
            assertEquals("open dialog: Media files (video and audio) in " + dir + ": clip.mkv song.flac",
                    app.last("open dialog: "));
            // Escape closes the dialog once it is up: pressed until it has.
            for (int i = 0; i < 10 && !app.await("open dialog: closed", 1, Duration.ofSeconds(2)); i++) {
                keys("escape");
            }
            assertTrue(app.await("open dialog: closed", 1), app.output());
            app.quit();
        }
        try (App app = new App(dir, List.of("-Dswing.defaultlaf=javax.swing.plaf.metal.MetalLookAndFeel"),
                clip.toString())) {
            assertTrue(app.await("window: look and feel ", 1), app.output());
            assertEquals("window: look and feel Metal", app.last("window: look and feel "));
            // The window must be up to take the key.
            assertTrue(app.await("window: video area", 1), app.output());
            app.quit();
        }
    }
}
