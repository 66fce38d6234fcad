package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.Media;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Corrupt files of each container the suite plays (MP4, fragmented MP4, MPEG-TS, Matroska
 * with H.265), made here from seeded mutations of good ones, are each opened, played briefly
 * and closed by the real library in child JVMs. Whatever GStreamer makes of a file (an error,
 * an end, a few frames), the process must live on: a JVM that dies (a crash, an abort, a
 * sanitizer report), a file that hangs the player, or a -Xcheck:jni warning fails the test,
 * naming the file and its mutation, and keeping a copy of it. The mutations are seeded, so
 * the same good files give the same corrupt ones; the good files themselves differ from one
 * build to the next (muxers write dates and random segment IDs), hence the copy.
 *
 * <p>{@code -Djnm.fuzz.seed=N} and {@code -Djnm.fuzz.files=N} (per container) change the
 * set, {@code -Djnm.fuzz.loop=true} plays some of them looping; {@code -Djnm.fuzz.keep=DIR}
 * is where files that failed are copied (default: the temporary folder).
 */
class CorruptMediaFuzzTest {
    private static final long SEED = Long.getLong("jnm.fuzz.seed", 21);
    private static final int FILES_PER_CONTAINER = Integer.getInteger("jnm.fuzz.files", 100);
    /*
     * Also play a quarter of the files looping (the end queues the media again). Off by
     * default: closing a looping player on a truncated A/V file hangs in today's core.
     */
    private static final boolean LOOP = Boolean.getBoolean("jnm.fuzz.loop");
    /* Child JVMs playing at once. */
    private static final int POOL = 2;
    /* A child that writes no progress for this long is hung. */
    private long hangSeconds = 60;
    /* A child that dies is replaced, but not for ever. */
    private static final int MAX_FAILURES = 8;

    @TempDir
    Path dir;

    /* How the files went, by outcome (refused by open, an error, the end, played, closed early). */
    private final java.util.Map<String, Integer> outcomes = new java.util.TreeMap<>();

    /** One mutated file and how it was made. */
    private static final class Case {
        final int index;
        final Path file;
        final String mutation;
        final String close;

        Case(int index, Path file, String mutation, String close) {
            this.index = index;
            this.file = file;
            this.mutation = mutation;
            this.close = close;
        }

        String arg() {
            return index + ":" + close + ":" + file;
        }

        @Override
        public String toString() {
            return "#" + index + " " + file.getFileName() + " (" + mutation + ", closed at " + close + ")";
        }
    }

    @Test
    void corruptFilesOfEachContainerNeitherKillNorHangThePlayer() throws Exception {
        List<Path> bases = List.of(Media.file("h264-aac.mp4"), fragmentedMp4(), Media.file("h264-aac.ts"),
                Media.file("h265-aac.mkv"));
        List<Case> cases = new ArrayList<>();
        for (int b = 0; b < bases.size(); b++) {
            byte[] good = Files.readAllBytes(bases.get(b));
            String name = bases.get(b).getFileName().toString();
            String ext = name.substring(name.lastIndexOf('.'));
            String stem = b == 1 ? "fragmented" : name.substring(0, name.lastIndexOf('.'));
            for (int i = 0; i < FILES_PER_CONTAINER; i++) {
                int index = cases.size();
                Random random = new Random(SEED * 1_000_003L + index);
                StringBuilder how = new StringBuilder();
                byte[] bad = mutate(good, random, how);
                Path file = dir.resolve(String.format("%s-%03d%s", stem, index, ext));
                Files.write(file, bad);
                String close = new String[] {"open", "start", "play", LOOP ? "loop" : "play"}[random.nextInt(4)];
                cases.add(new Case(index, file, how.toString(), close));
            }
        }

        long started = System.nanoTime();
        List<String> failures = new ArrayList<>();
        List<List<Case>> slices = new ArrayList<>();
        for (int p = 0; p < POOL; p++) {
            slices.add(new ArrayList<>());
        }
        for (Case c : cases) {
            slices.get(c.index % POOL).add(c);
        }
        List<Thread> pool = new ArrayList<>();
        int[] played = new int[POOL];
        for (int p = 0; p < POOL; p++) {
            int slot = p;
            Thread t = new Thread(() -> played[slot] = runSlice(slot, slices.get(slot), failures), "fuzz-" + p);
            t.start();
            pool.add(t);
        }
        for (Thread t : pool) {
            t.join();
        }
        int total = Arrays.stream(played).sum();
        System.out.printf("fuzz: %d corrupt files (seed %d) in %.1f s, %d failures; outcomes %s%n", total, SEED,
                (System.nanoTime() - started) / 1e9, failures.size(), outcomes);
        synchronized (failures) {
            assertTrue(failures.isEmpty(), failures.size() + " of " + cases.size() + " corrupt files (seed " + SEED
                    + ") took the player down:\n" + String.join("\n\n", failures));
        }
        assertTrue(total == cases.size(), "only " + total + " of " + cases.size() + " files were played");
    }

    /**
     * A Matroska H.265 file with one flipped bit early on (bit 6 of the first cluster's byte 25,
     * past the codec's setup data) decodes nothing: the decoder reports "No valid frames decoded before end of
     * stream", and the player is closed on that error. Closed at once, again and again, this
     * used to abort the process inside playbin (pad_removed_cb: assertion combiner != NULL,
     * after criticals about a freed pad) within a few dozen plays: messages from the decoding
     * elements still on the bus held the last references to them, and their late disposal
     * removed pads from a playbin that had already let go of the pads linked to them.
     */
    @Test
    void closingOnADecoderErrorAgainAndAgainDoesNotAbortPlaybin() throws Exception {
        byte[] bytes = Files.readAllBytes(Media.file("h265-aac.mkv"));
        // Counted from the first cluster: matroskamux writes random track IDs in as few bytes as
        // they need, so the headers before it are not always the same length.
        int at = firstCluster(bytes) + 25;
        bytes[at] ^= 1 << 6;
        Path file = dir.resolve("undecodable-h265.mkv");
        Files.write(file, bytes);
        List<Case> cases = new ArrayList<>();
        for (int i = 0; i < 150; i++) {
            cases.add(new Case(i, file, "bit 6 of byte " + at, "play"));
        }
        List<String> failures = new ArrayList<>();
        int played = runSlice(0, cases, failures);
        assertEquals(List.of(), failures);
        assertEquals(cases.size(), played);
        // The fixture does what it is for: each play ended in the decoder's error.
        assertEquals(Map.of("error", cases.size()), outcomes, "outcomes");
    }

    /* The offset of the first Matroska cluster (element ID 1F 43 B6 75). */
    private static int firstCluster(byte[] bytes) {
        for (int i = 0; i + 3 < bytes.length; i++) {
            if ((bytes[i] & 0xff) == 0x1f && (bytes[i + 1] & 0xff) == 0x43 && (bytes[i + 2] & 0xff) == 0xb6
                    && (bytes[i + 3] & 0xff) == 0x75) {
                return i;
            }
        }
        throw new AssertionError("no cluster in the clip");
    }

    /**
     * The harness itself: a child that dies on a file, or hangs on one, is reported against
     * that file, and the files after it are still played by a new child.
     */
    @Test
    void aChildThatDiesOrHangsIsReportedAgainstItsFile() throws Exception {
        Path good = Media.file("h264-aac.mp4");
        List<Case> cases = List.of(new Case(0, good, "none", "play"), new Case(1, good, "none", "die"),
                new Case(2, good, "none", "play"), new Case(3, good, "none", "hang"), new Case(4, good, "none", "start"));
        hangSeconds = 5;
        List<String> failures = new ArrayList<>();
        int played = runSlice(0, cases, failures);
        assertEquals(3, played, failures.toString());
        assertEquals(2, failures.size(), failures.toString());
        assertTrue(failures.get(0).startsWith("#1 ") && failures.get(0).contains("exit status 134, an abort"),
                failures.get(0));
        assertTrue(failures.get(1).startsWith("#3 ") && failures.get(1).contains("a hang")
                && failures.get(1).contains("CorruptMediaChild.main"), failures.get(1));
    }

    /**
     * Plays {@code cases} in child JVMs, one after another in the same child; a child that
     * dies or hangs is recorded against the file it was on and replaced for the rest.
     * Returns how many files were played through.
     */
    private int runSlice(int slot, List<Case> cases, List<String> failures) {
        int next = 0;
        int playedThrough = 0;
        int attempt = 0;
        try {
            while (next < cases.size()) {
                synchronized (failures) {
                    if (failures.size() >= MAX_FAILURES) {
                        return playedThrough;
                    }
                }
                attempt++;
                Path progress = dir.resolve("progress-" + slot + "-" + attempt + ".txt");
                Path out = dir.resolve("out-" + slot + "-" + attempt + ".txt");
                Path err = dir.resolve("err-" + slot + "-" + attempt + ".txt");
                List<String> args = new ArrayList<>(List.of(progress.toString()));
                for (Case c : cases.subList(next, cases.size())) {
                    args.add(c.arg());
                }
                ProcessBuilder pb = new ProcessBuilder(ChildJvm.command(CorruptMediaChild.class, List.of(),
                        args.toArray(new String[0])));
                // No sound device is needed: the audio goes to a recording sink. GStreamer's
                // registry is shared and read-only here, as for every child.
                pb.redirectOutput(out.toFile());
                pb.redirectError(err.toFile());
                Files.write(progress, new byte[0]);
                Process child = pb.start();
                String hung = watch(child, progress);
                List<String> lines = Files.readAllLines(progress, StandardCharsets.UTF_8);
                int ended = (int) lines.stream().filter(l -> l.startsWith("end ")).count();
                synchronized (outcomes) {
                    lines.stream().filter(l -> l.startsWith("end ")).forEach(
                            l -> outcomes.merge(l.split(" ")[2].replaceAll("-\\d+-frames$", ""), 1, Integer::sum));
                }
                playedThrough += ended;
                String stdout = read(out);
                String stderr = read(err);
                int exit = hung != null ? -1 : child.exitValue();
                String problem = hung != null ? hung
                        : exit != 0 ? "the child JVM died (exit status " + exit + (exit == 86 ? ", a sanitizer report"
                        : exit == 134 ? ", an abort" : exit == 139 ? ", a crash" : "") + ")"
                        : stdout.contains("WARNING in native method") ? "-Xcheck:jni warnings"
                        : stderr.contains("ERROR: AddressSanitizer") || stderr.contains("runtime error:")
                        ? "a sanitizer report" : null;
                if (problem == null) {
                    return playedThrough;
                }
                // The file it was on: begun and not ended (the last one when all had ended).
                int on = Math.min(next + ended, cases.size() - 1);
                Case c = cases.get(on);
                Path kept = keep(c.file);
                String report = c + ": " + problem + "; kept as " + kept + "\n--- progress ---\n"
                        + String.join("\n", lines) + "\n--- stdout (end) ---\n" + tail(stdout)
                        + "\n--- stderr (end) ---\n" + tail(stderr);
                synchronized (failures) {
                    failures.add(report);
                }
                next = on + 1;
            }
        } catch (IOException | InterruptedException e) {
            synchronized (failures) {
                failures.add("slice " + slot + ": " + e);
            }
        }
        return playedThrough;
    }

    /** Waits for the child to end; null when it did, else why it was killed (with its threads). */
    private String watch(Process child, Path progress) throws IOException, InterruptedException {
        long lastSize = -1;
        long lastChange = System.nanoTime();
        while (!child.waitFor(200, TimeUnit.MILLISECONDS)) {
            long size = Files.size(progress);
            if (size != lastSize) {
                lastSize = size;
                lastChange = System.nanoTime();
            } else if (System.nanoTime() - lastChange > TimeUnit.SECONDS.toNanos(hangSeconds)) {
                String threads = jstack(child.pid());
                child.destroyForcibly();
                child.waitFor(10, TimeUnit.SECONDS);
                return "a hang (no progress for " + hangSeconds + " s); its threads:\n" + threads;
            }
        }
        return null;
    }

    /* The Java threads (jstack) and, where gdb is installed, the native ones of a hung child. */
    private static String jstack(long pid) {
        String text = run(List.of("timeout", "60", "jstack", Long.toString(pid)));
        if (new java.io.File("/usr/bin/gdb").canExecute()) {
            text += "\n==== native threads\n" + run(List.of("timeout", "120", "gdb", "-p", Long.toString(pid),
                    "-batch", "-nx", "-ex", "thread apply all bt"));
        }
        return text;
    }

    private static String run(List<String> cmd) {
        try {
            Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
            String text = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            p.waitFor(120, TimeUnit.SECONDS);
            return text;
        } catch (IOException | InterruptedException e) {
            return "(" + cmd.get(0) + ": " + e + ")";
        }
    }

    private static Path keep(Path file) throws IOException {
        Path to = Path.of(System.getProperty("jnm.fuzz.keep", System.getProperty("java.io.tmpdir")));
        Files.createDirectories(to);
        Path copy = to.resolve("jnm-fuzz-" + SEED + "-" + file.getFileName());
        Files.copy(file, copy, StandardCopyOption.REPLACE_EXISTING);
        return copy;
    }

    private static String read(Path p) throws IOException {
        return new String(Files.readAllBytes(p), StandardCharsets.UTF_8);
    }

    private static String tail(String text) {
        return text.length() <= 6000 ? text : "..." + text.substring(text.length() - 6000);
    }

    /*
     * Box types of ISO media whose fields (counts, sizes, offsets, durations) demuxers trust;
     * the bytes right after their type are a favourite place to corrupt.
     */
    private static final String[] BOXES = {"moov", "trak", "mdia", "minf", "stbl", "stsd", "stts", "stsc", "stsz",
        "stco", "co64", "stss", "ctts", "mdhd", "tkhd", "hdlr", "mvhd", "avcC", "esds", "moof", "traf", "tfhd", "trun",
        "tfdt", "mvex", "trex", "mfhd", "edts", "elst"};
    private static final int[] EDGE_VALUES = {0, 1, 2, 0x7f, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff};

    /** A copy of {@code good} with one to three seeded changes, described in {@code how}. */
    static byte[] mutate(byte[] good, Random random, StringBuilder how) {
        byte[] b = good.clone();
        int changes = 1 + random.nextInt(3);
        for (int n = 0; n < changes; n++) {
            if (how.length() > 0) {
                how.append(", ");
            }
            switch (random.nextInt(6)) {
                case 0: { // bits in the headers, where a demuxer learns the streams
                    int at = random.nextInt(Math.min(b.length, 4096));
                    int bit = random.nextInt(8);
                    b[at] ^= (byte) (1 << bit);
                    how.append("bit ").append(bit).append(" of byte ").append(at);
                    break;
                }
                case 1: { // bits anywhere
                    int at = random.nextInt(b.length);
                    int bit = random.nextInt(8);
                    b[at] ^= (byte) (1 << bit);
                    how.append("bit ").append(bit).append(" of byte ").append(at);
                    break;
                }
                case 2: { // an edge value over a field of a known box (or anywhere in the headers)
                    int at = boxField(b, random);
                    int value = EDGE_VALUES[random.nextInt(EDGE_VALUES.length)];
                    for (int k = 0; k < 4 && at + k < b.length; k++) {
                        b[at + k] = (byte) (value >>> (24 - 8 * k));
                    }
                    how.append(String.format("0x%08x at byte %d", value, at));
                    break;
                }
                case 3: { // random bytes over a run
                    int len = 1 + random.nextInt(64);
                    int at = random.nextInt(b.length);
                    for (int k = 0; k < len && at + k < b.length; k++) {
                        b[at + k] = (byte) random.nextInt(256);
                    }
                    how.append(len).append(" random bytes at ").append(at);
                    break;
                }
                case 4: { // a block zeroed
                    int len = 16 + random.nextInt(1024);
                    int at = random.nextInt(b.length);
                    Arrays.fill(b, at, Math.min(b.length, at + len), (byte) 0);
                    how.append(len).append(" zero bytes at ").append(at);
                    break;
                }
                default: { // cut short
                    int len = 1 + random.nextInt(b.length - 1);
                    b = Arrays.copyOf(b, len);
                    how.append("cut to ").append(len).append(" bytes");
                    break;
                }
            }
        }
        return b;
    }

    /* Where a field of a random known box starts (4 to 20 bytes after its type), or a header byte. */
    private static int boxField(byte[] b, Random random) {
        List<Integer> found = new ArrayList<>();
        for (int i = 4; i + 4 <= b.length; i++) {
            for (String box : BOXES) {
                if (b[i] == box.charAt(0) && b[i + 1] == box.charAt(1) && b[i + 2] == box.charAt(2)
                        && b[i + 3] == box.charAt(3)) {
                    found.add(i);
                    break;
                }
            }
        }
        if (found.isEmpty()) {
            return random.nextInt(Math.min(b.length, 4096));
        }
        return Math.min(b.length - 1, found.get(random.nextInt(found.size())) + 4 + 4 * random.nextInt(5));
    }

    /** A fragmented MP4 (H.264 and AAC in 200 ms fragments), made as the suite makes its media. */
    private Path fragmentedMp4() throws Exception {
        Path file = dir.resolve("fragmented.mp4");
        List<String> cmd = new ArrayList<>(List.of("gst-launch-1.0", "-q",
                "videotestsrc", "num-buffers=50", "pattern=ball", "!",
                "video/x-raw,width=160,height=120,framerate=25/1,format=I420", "!",
                "x264enc", "speed-preset=ultrafast", "!", "h264parse", "!", "queue", "!", "mux.",
                "audiotestsrc", "num-buffers=44", "samplesperbuffer=2000", "freq=660", "!",
                "audio/x-raw,rate=44100,channels=2", "!", "audioconvert", "!", "avenc_aac", "!", "aacparse", "!",
                "queue", "!", "mux.",
                "mp4mux", "name=mux", "fragment-duration=200", "!", "filesink", "location=" + file));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, TimeUnit.SECONDS) && p.exitValue() == 0, "could not make " + file + ": " + out);
        assertTrue(Files.size(file) > 1000 && new String(Files.readAllBytes(file), StandardCharsets.ISO_8859_1)
                .contains("moof"), "not a fragmented MP4: " + file);
        return file;
    }
}
