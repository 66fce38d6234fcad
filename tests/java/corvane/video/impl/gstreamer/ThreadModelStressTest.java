package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import corvane.video.impl.gstreamer.ThreadModelScenarios.Control;
import corvane.video.impl.gstreamer.ThreadModelScenarios.Site;
import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.ChildReport;
import corvane.video.impl.gstreamer.testing.LiveObjects;
import corvane.video.impl.gstreamer.testing.Media;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * The thread model under stress, through the public API: control calls (close included) from
 * inside every callback, a streaming thread's and the audio ring buffer's included; players
 * closing themselves at their end of stream; open racing close; control calls from several
 * threads racing close; and many open/play/close cycles, after which threads, file descriptors
 * and live GStreamer objects must be where they were (allowing exactly what a bare playbin
 * leaves behind by itself).
 *
 * <p>Each scenario runs in a child JVM with GStreamer's leaks tracer (see
 * {@link ThreadModelScenarios}), so a hang, a crash or an abort in one is reported as that
 * scenario's failure; the children run a few at a time, started before the first test.
 */
class ThreadModelStressTest {
    private static final Duration CHILD_TIMEOUT = Duration.ofMinutes(4);

    @TempDir
    static Path dir;

    private static final ExecutorService POOL = Executors.newFixedThreadPool(4, r -> {
        Thread t = new Thread(r, "scenario");
        t.setDaemon(true);
        return t;
    });
    private static final Map<String, Future<ChildJvm.Result>> RUNS = new LinkedHashMap<>();
    /** The JVM's own thread count stays put, so that the counts show the library's threads. */
    private static final List<String> FIXED_JVM_THREADS = List.of(
            "-XX:-UseDynamicNumberOfCompilerThreads", "-XX:-UseDynamicNumberOfGCThreads");

    static final int PLAYERS_AT_END = 8;
    static final int BESIDE_CYCLES = 30;
    static final int RACES = 300;
    static final int STORM_ROUNDS = 20;
    static final int CYCLES = 150;
    static final int RESUME_ROUNDS = 12;

    @BeforeAll
    static void startScenarios() throws Exception {
        String clip = clip(dir).toUri().toString();
        String longClip = Media.uri("redball.mkv");
        // Longest first.
        submit("cycles", Integer.toString(CYCLES), clip);
        submit("races", Integer.toString(RACES), clip);
        submit("storm", Integer.toString(STORM_ROUNDS), clip);
        submit("beside", Integer.toString(BESIDE_CYCLES), clip, longClip);
        submit("resume", Integer.toString(RESUME_ROUNDS), clip);
        submit("eos-close", Integer.toString(PLAYERS_AT_END), clip);
        for (Site site : Site.values()) {
            // Matroska posts no duration changes that the player can answer; MP3 does. A media
            // change comes from a gapless switch, which GStreamer 1.22's playbin makes between
            // media of one stream only (with audio and video it stalls, a bare playbin too).
            String uri = site == Site.ERROR ? Media.uri("not-media.txt")
                    : site == Site.DURATION_AVAILABLE || site == Site.MEDIA_CHANGED ? Media.uri("tone.mp3") : clip;
            submit("callbacks", site.name(), uri, longClip);
        }
    }

    @AfterAll
    static void stopScenarios() {
        POOL.shutdownNow();
    }

    /**
     * One second of a moving ball (Theora, 25 frames of 160x120) and a tone (MP3, 16 kHz stereo)
     * in Matroska, with a title: frames, audio writes, tags and, thanks to the MP3 parser,
     * duration changes.
     */
    private static Path clip(Path dir) throws IOException, InterruptedException {
        Path file = dir.resolve("ball-tone.mkv");
        Process p = new ProcessBuilder("gst-launch-1.0", "-q",
                "videotestsrc", "num-buffers=25", "pattern=ball", "!", "taginject", "tags=title=ball", "!",
                "video/x-raw,width=160,height=120,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "audiotestsrc", "num-buffers=16", "samplesperbuffer=1000", "!",
                "audio/x-raw,rate=16000,channels=2", "!", "audioconvert", "!", "lamemp3enc", "!", "queue", "!",
                "mux.", "matroskamux", "name=mux", "!", "filesink", "location=" + file)
                .redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0 || !Files.isRegularFile(file)) {
            p.destroyForcibly();
            throw new IOException("could not make " + file + ":\n" + out);
        }
        return file;
    }

    private static void submit(String... args) {
        String key = args[0] + " " + args[1];
        RUNS.put(key, POOL.submit(() -> ChildJvm.run(ThreadModelScenarios.class, LiveObjects.TRACER_ENV,
                FIXED_JVM_THREADS, CHILD_TIMEOUT, args)));
    }

    private static ChildJvm.Result result(String scenario, Object count) throws Exception {
        return RUNS.get(scenario + " " + count).get(2 * CHILD_TIMEOUT.toMillis(), TimeUnit.MILLISECONDS);
    }

    /** Lines in a child's output that no scenario may produce. */
    private static final List<String> FORBIDDEN = List.of(
            "CRITICAL", "GLib-ERROR", "did not end", "Using JNIEnv", "AddressSanitizer", "runtime error:");

    /** Fails with every problem at once, and the child's whole output. */
    private static void check(ChildJvm.Result r, List<String> problems) {
        List<String> all = new ArrayList<>();
        if (r.timedOut) {
            all.add("the child JVM did not end within " + CHILD_TIMEOUT.toMinutes() + " minutes");
        } else if (r.exitCode != 0) {
            all.add("the child JVM ended with status " + r.exitCode);
        }
        if (!"yes".equals(ChildReport.value(r.out, "done"))) {
            all.add("the scenario did not run through");
        }
        if (r.jniWarnings()) {
            all.add("-Xcheck:jni warnings");
        }
        for (String bad : FORBIDDEN) {
            if (r.out.contains(bad) || r.err.contains(bad)) {
                all.add("output contains \"" + bad + "\"");
            }
        }
        String reported = ChildReport.value(r.out, "problems");
        if (reported != null && !reported.equals("none")) {
            all.add(reported);
        }
        all.addAll(problems);
        if (!all.isEmpty()) {
            fail(String.join("\n", all) + "\n" + r);
        }
    }

    private static void check(ChildJvm.Result r) {
        check(r, List.of());
    }

    /** "BEFORE AFTER" as reported; the growth, or a problem when it exceeds {@code allowed}. */
    private static void flat(ChildJvm.Result r, String key, int allowed, List<String> problems) {
        String v = ChildReport.value(r.out, key);
        if (v == null) {
            problems.add("no " + key + " reported");
            return;
        }
        String[] f = v.split(" ");
        int grown = Integer.parseInt(f[1]) - Integer.parseInt(f[0]);
        if (grown > allowed) {
            problems.add(key + " grew from " + f[0] + " to " + f[1]);
        }
    }

    /**
     * Every control call made inside the callback, on its own player or on another one, returns
     * at once (it never blocks on the pipeline, even on a streaming thread) and takes effect,
     * and the players then close promptly and are freed; close inside it returns at once too and
     * the player is freed once its loop has ended.
     */
    @ParameterizedTest(name = "inside {0}")
    @EnumSource(Site.class)
    void everyControlCallInsideACallbackReturnsAtOnce(Site site) throws Exception {
        ChildJvm.Result r = result("callbacks", site.name());
        List<String> problems = new ArrayList<>();
        StringBuilder timings = new StringBuilder();
        for (String target : new String[] {"", ".other"}) {
            for (Control c : Control.values()) {
                String what = c + (target.isEmpty() ? "" : " of another player") + " inside " + site;
                String verdict = ChildReport.value(r.out, "case." + c + target);
                // The scenario skips a call only where nothing can be called (no track yet).
                if (!"ok".equals(verdict) && (verdict == null || !verdict.startsWith("skipped:"))) {
                    problems.add(what + ": " + (verdict == null ? "no verdict (the child ended first)" : verdict));
                }
                timings.append(' ').append(c).append(target).append('=')
                        .append(ChildReport.value(r.out, "ms." + site + "." + c + target)).append("ms");
            }
        }
        System.out.println("calls inside " + site + ":" + timings);
        check(r, problems);
    }

    /** Players that close themselves in endOfStream, all at once, each on its own loop thread. */
    @Test
    void playersClosingAtTheirEndOfStreamCloseAtOnceAndAreFreed() throws Exception {
        ChildJvm.Result r = result("eos-close", PLAYERS_AT_END);
        System.out.println(PLAYERS_AT_END + " closes inside endOfStream (ms): " + ChildReport.value(r.out, "close.ms"));
        check(r);
    }

    /** Open then close at once, again and again, while another player plays. */
    @Test
    void openThenCloseBesideAPlayingPlayer() throws Exception {
        ChildJvm.Result r = result("beside", BESIDE_CYCLES);
        System.out.println("closes right after open beside a playing player (ms): " + ChildReport.value(r.out, "close.ms")
                + "; threads " + ChildReport.value(r.out, "threads") + " " + ChildReport.value(r.out, "threads.grown")
                + ", fds " + ChildReport.value(r.out, "fds"));
        List<String> problems = new ArrayList<>();
        flat(r, "threads", 3, problems);
        flat(r, "fds", 2, problems);
        check(r, problems);
    }

    /** open on one thread racing close on another: both return, and the player is freed. */
    @Test
    void openRacingCloseOnTwoThreads() throws Exception {
        ChildJvm.Result r = result("races", RACES);
        System.out.println(ChildReport.value(r.out, "races") + " open/close races, open first in "
                + ChildReport.value(r.out, "opened.first") + "; threads " + ChildReport.value(r.out, "threads")
                + " " + ChildReport.value(r.out, "threads.grown") + ", fds " + ChildReport.value(r.out, "fds"));
        List<String> problems = new ArrayList<>();
        if (!Integer.toString(RACES).equals(ChildReport.value(r.out, "races"))) {
            problems.add("races run: " + ChildReport.value(r.out, "races"));
        }
        String opened = ChildReport.value(r.out, "opened.first");
        assertTrue(opened != null, "no opened.first reported:\n" + r);
        flat(r, "threads", 3, problems);
        flat(r, "fds", 2, problems);
        check(r, problems);
    }

    /** A pause inside the first frame, made as the pipeline finishes prerolling, holds only until start. */
    @Test
    void pauseInsideTheFirstFrameThenStartPlaysOn() throws Exception {
        ChildJvm.Result r = result("resume", RESUME_ROUNDS);
        System.out.println("pause inside the first frame, then start: played to the end in "
                + ChildReport.value(r.out, "played") + " of " + RESUME_ROUNDS + " rounds");
        check(r);
    }

    /** Four threads of control calls and queries on a playing player, then close among them. */
    @Test
    void controlCallsFromFourThreadsThenClose() throws Exception {
        ChildJvm.Result r = result("storm", STORM_ROUNDS);
        System.out.println(STORM_ROUNDS + " rounds of " + ThreadModelScenarios.STORM_THREADS + " threads: "
                + ChildReport.value(r.out, "calls") + " control calls");
        check(r);
    }

    /**
     * Open/play/close cycles leave the thread count, the file descriptors and the live objects
     * where they were: no object of the library's own types, and of GStreamer's types no more
     * than a bare playbin leaves in as many cycles.
     */
    @Test
    void openPlayCloseCyclesLeaveThreadsDescriptorsAndObjectsFlat() throws Exception {
        ChildJvm.Result r = result("cycles", CYCLES);
        System.out.println(CYCLES + " open/play/close cycles in " + ChildReport.value(r.out, "cycles.ms") + " ms; threads "
                + ChildReport.value(r.out, "threads") + " " + ChildReport.value(r.out, "threads.grown")
                + ", fds " + ChildReport.value(r.out, "fds") + "; live objects grew by " + ChildReport.value(r.out, "player.growth") + "; a bare playbin's by "
                + ChildReport.value(r.out, "bare.growth"));
        List<String> problems = new ArrayList<>();
        flat(r, "threads", 3, problems);
        flat(r, "fds", 2, problems);
        String objects = ChildReport.value(r.out, "objects");
        if (!"ok".equals(objects)) {
            problems.add("live objects grew beyond a bare playbin's: " + objects);
        }
        check(r, problems);
    }
}
