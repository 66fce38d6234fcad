package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.Media;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** jnm-play run headless in a child JVM, as a user would run it. */
class PlayerAppTest {
    private static final Duration TIMEOUT = Duration.ofSeconds(90);

    /**
     * Runs jnm-play headless with a log of its own (--log): the checks of what it printed read
     * that log, where no JVM warning or GStreamer print can split a line.
     */
    static ChildJvm.Result play(String... args) throws Exception {
        Map<String, String> env = new HashMap<>();
        env.put("DISPLAY", null);
        return ChildJvm.runLogged(Main.class, env, TIMEOUT, args);
    }

    private static String summaryValue(String out, String key) {
        Matcher m = Pattern.compile("^  " + Pattern.quote(key) + ": (.*)$", Pattern.MULTILINE).matcher(out);
        assertTrue(m.find(), "no '" + key + "' in\n" + out);
        return m.group(1);
    }

    @Test
    void headlessRunOfTheSampleGivesASummaryThatMatchesTheClip() throws Exception {
        ChildJvm.Result r = play("--headless", Media.file("sample.mkv").toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        int opened = r.log.indexOf("event: opened\n");
        assertTrue(opened >= 0 && r.log.indexOf("event: started\n") > opened, r.toString());
        assertTrue(r.log.contains("event: endOfStream\n"), r.toString());

        // The clip has 75 frames of 320x240 and 3 s of 44.1 kHz stereo.
        long frames = Long.parseLong(summaryValue(r.log, "frames rendered"));
        assertTrue(frames >= 73 && frames <= 77, "frames " + frames);
        assertTrue(summaryValue(r.log, "frame size").startsWith("320x240, "), r.log);
        String audio = summaryValue(r.log, "audio");
        Matcher a = Pattern.compile("(\\d+) Hz, (\\d+) channels, (\\d+)-bit \\w+-endian, (\\d+) bytes received")
                .matcher(audio);
        assertTrue(a.matches(), audio);
        assertEquals(44100, Integer.parseInt(a.group(1)));
        assertEquals(2, Integer.parseInt(a.group(2)));
        long bytesPerSecond = 44100L * 2 * Integer.parseInt(a.group(3)) / 8;
        double seconds = Long.parseLong(a.group(4)) / (double) bytesPerSecond;
        // All of the clip's 3 s, plus the silence the audio ring buffer writes around it
        // (it keeps its segments flowing while it waits for data and drains).
        assertTrue(seconds >= 2.95 && seconds < 3.6, "audio received covers " + seconds + " s");
        String duration = summaryValue(r.log, "duration");
        assertTrue(duration.startsWith("3.0"), duration);
        // Not a terminal and no --progress: no progress lines (the audio sink may log a line).
        assertFalse(r.err.lines().anyMatch(l -> l.startsWith("  ")), r.toString());
    }

    /** Without --at, the snapshot is the middle frame: of SMPTE colour bars, the top bars. */
    @Test
    void snapshotByDefaultIsTheMiddleFrame(@TempDir Path dir) throws Exception {
        Path png = dir.resolve("snapshot.png");
        ChildJvm.Result r = play("--snapshot", png.toString(), Media.file("sample.mkv").toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        Matcher line = Pattern.compile("^snapshot: .* \\(320x240, frame at 1\\.(4|5)\\d+ s\\)$", Pattern.MULTILINE)
                .matcher(r.log);
        assertTrue(line.find(), r.toString());
        BufferedImage image = ImageIO.read(png.toFile());
        assertEquals(320, image.getWidth());
        assertEquals(240, image.getHeight());
        int[][] bars = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255},
                {255, 0, 0}, {0, 0, 255}};
        for (int i = 0; i < bars.length; i++) {
            int x = (int) ((i + 0.5) * 320 / 7);
            assertColour(image.getRGB(x, 60), bars[i], "bar " + i);
        }
    }

    private static void assertColour(int rgb, int[] expected, String what) {
        int[] got = {rgb >> 16 & 0xff, rgb >> 8 & 0xff, rgb & 0xff};
        for (int c = 0; c < 3; c++) {
            assertTrue(Math.abs(got[c] - expected[c]) < 60,
                    what + ": got " + Arrays.toString(got) + ", expected about " + Arrays.toString(expected));
        }
    }

    /** The clip is red for its first second and blue for its second. */
    @ParameterizedTest
    @CsvSource({"0.4, 255, 0, 0", "1.6, 0, 0, 255"})
    void snapshotAtAChosenTimeShowsThatTimesPicture(String at, int r, int g, int b, @TempDir Path dir)
            throws Exception {
        Path png = dir.resolve("at.png");
        ChildJvm.Result result = play("--snapshot", png.toString(), "--at", at, Media.file("colors.mkv").toString());
        assertEquals(0, result.exitCode, result.toString());
        BufferedImage image = ImageIO.read(png.toFile());
        assertColour(image.getRGB(80, 60), new int[] {r, g, b}, "centre at " + at + " s");
        assertColour(image.getRGB(5, 5), new int[] {r, g, b}, "corner at " + at + " s");
        assertTrue(result.log.lines().anyMatch(l -> l.startsWith("snapshot: " + png + " (160x120, frame at ")),
                result.toString());
    }

    /** The sample's audio runs past its video: past the end is the video's last frame. */
    @Test
    void snapshotPastTheEndOfMediaWhoseAudioRunsLongerIsTheLastFrame(@TempDir Path dir) throws Exception {
        Path png = dir.resolve("end.png");
        ChildJvm.Result result = play("--snapshot", png.toString(), "--at", "10", Media.file("sample.mkv").toString());
        assertEquals(0, result.exitCode, result.toString());
        assertTrue(result.out.lines().anyMatch(l -> l.startsWith("snapshot: " + png + " (320x240, frame at the end")),
                result.out);
        assertEquals(320, ImageIO.read(png.toFile()).getWidth());
    }

    /** {@code seconds} of each colour in turn (0xRRGGBB), 160x120 at 10 frames per second, Theora in Matroska. */
    static Path colourRun(Path dir, int seconds, int... colours) throws Exception {
        Path file = dir.resolve("colours-" + colours.length + "x" + seconds + "s.mkv");
        List<String> cmd = new java.util.ArrayList<>(List.of("gst-launch-1.0", "-q"));
        for (int c : colours) {
            cmd.addAll(List.of("videotestsrc", "num-buffers=" + seconds * 10, "pattern=solid-color",
                    String.format("foreground-color=0xff%06x", c), "!",
                    "video/x-raw,width=160,height=120,framerate=10/1", "!", "c."));
        }
        cmd.addAll(List.of("concat", "name=c", "!", "videoconvert", "!", "theoraenc", "!", "matroskamux", "!",
                "filesink", "location=" + file));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, java.util.concurrent.TimeUnit.SECONDS) && p.exitValue() == 0, out);
        return file;
    }

    /**
     * A snapshot 12.5 s into a 20 s clip decodes only what that frame needs: the picture is the
     * one at 12.5 s, and the whole run, JVM start included, takes far less than the 12.5 s that
     * playing up to that point would.
     */
    @Test
    void aSnapshotSeeksWithoutPlayingTheMedia(@TempDir Path dir) throws Exception {
        Path clip = colourRun(dir, 5, 0xff0000, 0x00ff00, 0x0000ff, 0xffffff);
        Path png = dir.resolve("late.png");
        ChildJvm.Result r = play("--snapshot", png.toString(), "--at", "12.5", clip.toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertTrue(r.elapsed.toMillis() < 8000, "took " + r.elapsed.toMillis() + " ms:\n" + r);
        BufferedImage image = ImageIO.read(png.toFile());
        assertColour(image.getRGB(80, 60), new int[] {0, 0, 255}, "centre at 12.5 s");
        assertTrue(r.log.contains("frame at 12.5"), r.toString());
    }

    /** A snapshot file that cannot be written is reported before any media work, in one line. */
    @ParameterizedTest
    @ValueSource(strings = {"/nonexistent/dir/x.png", "DIR"})
    void anUnwritableSnapshotFileIsReportedBeforeOpeningTheMedia(String target, @TempDir Path dir) throws Exception {
        String file = target.equals("DIR") ? dir.toString() : target;
        ChildJvm.Result r = play("--snapshot", file, Media.file("sample.mkv").toString());
        assertEquals(1, r.exitCode, r.toString());
        assertEquals(1, r.err.lines().count(), r.toString());
        assertTrue(r.err.startsWith("jnm-play: cannot write snapshot " + file + ": "), r.toString());
        assertFalse(r.out.contains("event:") || r.log.contains("event:"), "the media was opened:\n" + r);
        assertEquals(r.err, r.log, "the message is not in the log");
    }

    /** A DISPLAY that cannot be opened: one line pointing at --headless, exit 2. */
    @Test
    void noUsableDisplaySaysUseHeadless() throws Exception {
        Map<String, String> env = new HashMap<>();
        env.put("DISPLAY", ":64999");
        ChildJvm.Result r = ChildJvm.run(Main.class, env, TIMEOUT, Media.file("short.mkv").toString());
        assertEquals(2, r.exitCode, r.toString());
        assertEquals(1, r.err.lines().count(), r.toString());
        assertTrue(r.err.startsWith("jnm-play: no display: use --headless"), r.toString());
    }

    /**
     * --progress prints the position once a second on standard error even off a terminal;
     * events and the summary stay on standard output, each on a line of its own.
     */
    @Test
    void progressGoesToStandardErrorAndEventsKeepTheirLines() throws Exception {
        ChildJvm.Result r = play("--headless", "--progress", Media.file("sample.mkv").toString());
        assertEquals(0, r.exitCode, r.toString());
        // Progress lines are indented; the audio sink's log records (if any) are not.
        List<String> progress = r.err.lines().filter(l -> l.startsWith("  ")).collect(Collectors.toList());
        // Once a second while it plays: about three, one more for each second a busy machine
        // adds to the wall time. While the player does not know the position or the duration
        // they read "-:--"; the others rise.
        double wall = Double.parseDouble(summaryValue(r.log, "wall time").replace(" s", ""));
        assertTrue(progress.size() >= 2 && progress.size() <= wall + 2, "wall time " + wall + " s:\n" + r);
        List<String> known = new java.util.ArrayList<>();
        for (String line : progress) {
            assertTrue(line.matches("  (\\d:\\d\\d|-:--) / (0:03|-:--)"), "progress line '" + line + "'");
            if (line.matches("  \\d:\\d\\d / 0:03")) {
                known.add(line);
            }
        }
        assertTrue(known.size() >= 2, progress.toString());
        for (int i = 1; i < known.size(); i++) {
            assertTrue(known.get(i).compareTo(known.get(i - 1)) >= 0, "the position went back:\n" + progress);
        }
        for (String line : r.out.lines().collect(Collectors.toList())) {
            assertTrue(line.startsWith("event: ") || line.equals("summary:") || line.startsWith("  ")
                    || line.startsWith("gst ") || line.startsWith("Error: "), "stray line '" + line + "'");
        }
        assertTrue(r.log.contains("\nevent: endOfStream\nsummary:\n"), r.toString());
    }

    /**
     * --log gets exactly the player's own lines, whole: those of standard output (events,
     * items, summaries) and its messages on standard error, and none of what the library or
     * GStreamer print on those streams (the library's "Error: ..." diagnostics, "gst release").
     */
    @Test
    void theLogHoldsThePlayersOwnLinesAndNothingElse(@TempDir Path dir) throws Exception {
        Path missing = dir.resolve("gone.mkv");
        ChildJvm.Result r = play("--headless", missing.toString(), Media.file("short.mkv").toString());
        assertEquals(1, r.exitCode, r.toString());
        List<String> log = r.log.lines().collect(Collectors.toList());
        List<String> logMessages = log.stream().filter(l -> l.startsWith("jnm-play:")).collect(Collectors.toList());
        List<String> logLines = log.stream().filter(l -> !l.startsWith("jnm-play:")).collect(Collectors.toList());
        // In the order of standard output, where the library's prints come in between.
        int next = 0;
        for (String line : r.out.lines().collect(Collectors.toList())) {
            if (next < logLines.size() && line.equals(logLines.get(next))) {
                next++;
            }
        }
        assertEquals(logLines.size(), next, "not standard output's lines, from " + next + ":\n" + r);
        assertTrue(logLines.contains("event: error: Resource not found.") && logLines.contains("event: endOfStream")
                && logLines.contains("summary:"), r.toString());
        assertEquals(r.err.lines().filter(l -> l.startsWith("jnm-play:")).collect(Collectors.toList()), logMessages,
                r.toString());
        assertEquals(1, logMessages.size(), r.toString());
        assertTrue(r.out.contains("gst release") && r.out.contains("Error: "), "the library printed nothing:\n" + r);
        assertFalse(r.log.contains("gst release") || r.log.contains("Error: "), r.toString());
        assertTrue(r.log.endsWith("\n"), r.toString());
    }

    /** Several files play one after the other, each with its summary. */
    @Test
    void aHeadlessPlaylistPlaysEachItem() throws Exception {
        ChildJvm.Result r = play("--headless", Media.file("short.mkv").toString(), Media.file("colors.mkv").toString());
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(r.log.contains("item: 1/2 ") && r.log.contains("item: 2/2 "), r.toString());
        List<String> sizes = r.log.lines().filter(l -> l.startsWith("  frame size: ")).collect(Collectors.toList());
        assertEquals(2, sizes.size(), r.toString());
        assertEquals(2, r.log.lines().filter(l -> l.equals("event: endOfStream")).count(), r.toString());
    }

    /** Names that need escaping in a file: URI play when given as plain paths. */
    @ParameterizedTest
    @ValueSource(strings = {"with space.mkv", "hash#1.mkv", "100%.mkv", "ünïcødé ☃.mkv", "a:b.mkv"})
    void plainPathsWithAwkwardNamesPlay(String name, @TempDir Path dir) throws Exception {
        Path copy = dir.resolve(name);
        Files.copy(Media.file("short.mkv"), copy);
        ChildJvm.Result r = play("--headless", copy.toString());
        assertEquals(0, r.exitCode, r.toString());
        long frames = Long.parseLong(summaryValue(r.log, "frames rendered"));
        assertTrue(frames >= 24, r.toString());
    }

    @Test
    void pathsBecomeEscapedFileUrisAndUrisStayAsTheyAre(@TempDir Path dir) throws Exception {
        String base = dir.toAbsolutePath().toUri().toASCIIString();
        assertEquals(base + "a%20b%23c%25d.mkv", MediaUris.toUri(dir.resolve("a b#c%d.mkv").toString()));
        assertEquals(base + "%C3%BC.mkv", MediaUris.toUri(dir.resolve("ü.mkv").toString()));
        assertEquals("http://example.org/a%20b.mkv", MediaUris.toUri("http://example.org/a%20b.mkv"));
        // A file that exists wins over a scheme-looking name.
        Path odd = Files.createFile(dir.resolve("rtsp:clip.mkv"));
        assertEquals(odd.toUri().toASCIIString(), MediaUris.toUri(odd.toString()));
    }

    /** A WAV header with a codec tag nobody decodes. */
    private static Path unsupportedWav(Path dir) throws IOException {
        byte[] header = {'R', 'I', 'F', 'F', 0x24, 0x10, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                0x34, 0x12, 2, 0, 0x44, (byte) 0xac, 0, 0, 0x10, (byte) 0xb1, 2, 0, 4, 0, 16, 0,
                'd', 'a', 't', 'a', 0, 0x10, 0, 0};
        byte[] file = Arrays.copyOf(header, header.length + 4096);
        Path p = dir.resolve("odd codec.wav");
        Files.write(p, file);
        return p;
    }

    @ParameterizedTest
    @ValueSource(strings = {"missing file", "not media", "unsupported format", "unreachable host", "unknown scheme"})
    void badInputGivesOneMessageAndAFailureExit(String kind, @TempDir Path dir) throws Exception {
        String arg;
        switch (kind) {
            case "missing file":
                arg = dir.resolve("no such clip.mkv").toString();
                break;
            case "not media":
                arg = Media.file("not-media.txt").toString();
                break;
            case "unsupported format":
                arg = unsupportedWav(dir).toString();
                break;
            case "unreachable host":
                arg = "http://127.0.0.1:9/clip.mkv";
                break;
            default:
                arg = "nosuchscheme://host/clip.mkv";
        }
        String uri = MediaUris.toUri(arg);
        ChildJvm.Result r = play("--headless", arg);
        assertFalse(r.timedOut, r.toString());
        assertEquals(1, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        List<String> messages = r.log.lines().filter(l -> l.startsWith("jnm-play:")).collect(Collectors.toList());
        assertEquals(1, messages.size(), r.toString());
        assertEquals(1, r.err.lines().filter(l -> l.startsWith("jnm-play:")).count(), r.toString());
        if (kind.equals("unknown scheme")) {
            // Refused by open itself, before anything plays.
            assertTrue(messages.get(0).startsWith("jnm-play: cannot play " + uri + ": "), r.toString());
            assertTrue(messages.get(0).contains("\"nosuchscheme\""), r.toString());
            return;
        }
        // The URI and the text of the error the library reported, which is GStreamer's text of
        // one of the errors its diagnostics show (with several, the library picks the telling one).
        Matcher event = Pattern.compile("^event: error: (.+)$", Pattern.MULTILINE).matcher(r.log);
        assertTrue(event.find(), r.toString());
        assertEquals("jnm-play: cannot play " + uri + ": " + event.group(1), messages.get(0));
        // The diagnostics are the library's own prints on standard output, which the JVM shares:
        // its signal-handler report may come anywhere around a print, even glued to its front
        // ("SIGBUS: javaSignalHandlerError: ..."), so the text is looked for anywhere.
        Matcher diagnostics = Pattern.compile("Error: (.+?) \\S*\\.c\\(").matcher(r.out);
        List<String> texts = new java.util.ArrayList<>();
        while (diagnostics.find()) {
            texts.add(diagnostics.group(1));
        }
        assertTrue(texts.contains(event.group(1)), "not one of GStreamer's errors " + texts + ":\n" + r);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "--help|0",
        "''|2",
        "--bogus x.mkv|2",
        "--at 1 x.mkv|2",
        "--snapshot a.png --at soon x.mkv|2",
        "--snapshot a.png a.mkv b.mkv|2",
        "--snapshot a.png --loop a.mkv|2",
        "--progress a.mkv|2",
        "--overlay --headless x.mkv|2",
        "--log /nonexistent/dir/x.log --headless x.mkv|2",
        "--headless x.mkv --log|2",
        "--sub s.srt --headless x.mkv|2",
        "--sub s.srt --snapshot a.png x.mkv|2",
        "--sub s.srt|2",
        "--sub|2"})
    void commandLineUsage(String line, int exit) throws Exception {
        String[] args = line.isEmpty() ? new String[0] : line.split(" ");
        ChildJvm.Result r = play(args);
        assertEquals(exit, r.exitCode, r.toString());
        if (exit == 0) {
            for (String option : List.of("--headless", "--overlay", "--snapshot", "--at", "--loop", "--progress",
                    "--help", "--sub", "--no-resume", "space", "Home", "F8")) {
                assertTrue(r.out.contains(option), "help does not explain " + option + ":\n" + r.out);
            }
        } else {
            assertTrue(r.err.startsWith("jnm-play: "), r.toString());
            assertEquals(1, r.err.lines().count(), r.toString());
        }
    }

    static String read(Path p) throws IOException {
        return new String(Files.readAllBytes(p), StandardCharsets.UTF_8);
    }
}
