package corvane.video.impl.gstreamer.bench;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Whole playback of a generated 1080p clip: into Java frames through the player (sink clock
 * sync off, a benchmark-only switch) against {@code gst-launch-1.0 playbin} of the same clip
 * into {@code videoconvert ! video/x-raw,format=ABGR ! fakesink sync=false}. Both run as
 * child processes, alternately; CPU is user + system time of the whole process as the kernel
 * counts it, frames per second are the clip's frames over the time from playing to the end.
 */
public final class PlaybackBench implements BenchSection {
    private static final int FPS = 25;
    private static final Pattern GST_TIME = Pattern.compile("Execution ended after (\\d+):(\\d+):(\\d+\\.\\d+)");
    private static final Pattern CHILD = Pattern.compile("frames (\\d+) playing ([\\d.]+) cpu-playing ([\\d.]+)");

    @Override
    public String name() {
        return "playback";
    }

    @Override
    public String title() {
        return "(b) playing a 1080p clip into Java (sync off) vs gst-launch-1.0 playbin into fakesink";
    }

    @Override
    public int order() {
        return 20;
    }

    @Override
    public void run(BenchContext bench) throws Exception {
        int seconds = Math.max(30, bench.setting("seconds", 30));
        int runs = bench.setting("runs", 3);
        int frames = seconds * FPS;
        Path clip = clip(bench, seconds);
        String uri = clip.toUri().toString();
        bench.line("clip: %s, %d frames, 1920x1080 at %d/s, VP8 in WebM, %.1f MB", clip.getFileName(), frames, FPS,
                Files.size(clip) / 1e6);
        List<String> gst = List.of("gst-launch-1.0", "playbin", "uri=" + uri,
                "video-sink=videoconvert ! video/x-raw,format=ABGR ! fakesink sync=false");
        bench.line("gst-launch-1.0: %s", String.join(" ", gst.subList(1, gst.size())));
        bench.line("Java: %s (frame output, sink sync off)", PlaybackChild.class.getSimpleName());
        boolean noCopy = bench.setting("nocopy", 1) != 0;
        if (noCopy) {
            bench.line("Java no copy: the same, but the sink drops every frame at its size check (diagnostic:"
                    + " what the Java run costs apart from the copy)");
        }
        bench.line("  %-4s %-12s %9s %9s %9s %9s %12s", "run", "", "CPU s", "user s", "sys s", "fps", "CPU playing");
        double[] gCpu = new double[runs];
        double[] gFps = new double[runs];
        double[] jCpu = new double[runs];
        double[] jFps = new double[runs];
        double[] jCpuPlaying = new double[runs];
        double[] nCpu = new double[runs];
        for (int r = 0; r < runs; r++) {
            BenchContext.Timed g = bench.timed(gst, 900);
            Matcher m = GST_TIME.matcher(g.stdout);
            if (g.exit != 0 || !m.find()) {
                throw new IllegalStateException("gst-launch-1.0 failed:\n" + g.stdout + g.stderr);
            }
            double gPlaying = Integer.parseInt(m.group(1)) * 3600 + Integer.parseInt(m.group(2)) * 60
                    + Double.parseDouble(m.group(3));
            gCpu[r] = g.cpu();
            gFps[r] = frames / gPlaying;
            bench.line("  %-4d %-12s %9.2f %9.2f %9.2f %9.1f %12s", r + 1, "gst-launch", g.cpu(), g.user, g.system,
                    gFps[r], "");

            Matcher c = runJava(bench, uri, false, frames);
            BenchContext.Timed j = lastJava;
            jCpu[r] = j.cpu();
            jFps[r] = frames / Double.parseDouble(c.group(2));
            jCpuPlaying[r] = Double.parseDouble(c.group(3));
            bench.line("  %-4d %-12s %9.2f %9.2f %9.2f %9.1f %12.2f", r + 1, "Java", j.cpu(), j.user, j.system,
                    jFps[r], jCpuPlaying[r]);

            if (noCopy) {
                Matcher n = runJava(bench, uri, true, frames);
                BenchContext.Timed k = lastJava;
                nCpu[r] = k.cpu();
                bench.line("  %-4d %-12s %9.2f %9.2f %9.2f %9.1f %12.2f", r + 1, "Java no copy", k.cpu(), k.user,
                        k.system, frames / Double.parseDouble(n.group(2)), Double.parseDouble(n.group(3)));
            }
        }
        double cpuRatio = BenchContext.median(jCpu) / BenchContext.median(gCpu);
        double fpsRatio = BenchContext.median(jFps) / BenchContext.median(gFps);
        bench.line("  median: gst-launch %.2f CPU s, %.1f fps; Java %.2f CPU s (%.2f while playing), %.1f fps",
                BenchContext.median(gCpu), BenchContext.median(gFps), BenchContext.median(jCpu),
                BenchContext.median(jCpuPlaying), BenchContext.median(jFps));
        if (noCopy) {
            bench.line("  median Java no copy: %.2f CPU s, so the copies cost %.2f CPU s (%.2f ms per frame)",
                    BenchContext.median(nCpu), BenchContext.median(jCpu) - BenchContext.median(nCpu),
                    (BenchContext.median(jCpu) - BenchContext.median(nCpu)) * 1000 / frames);
        }
        bench.line("  Java / gst-launch: CPU %.3f (target <= 1.15: %s), fps %.3f (target >= 0.95: %s)", cpuRatio,
                BenchContext.verdict(cpuRatio <= 1.15), fpsRatio, BenchContext.verdict(fpsRatio >= 0.95));
        bench.line("  (Java CPU while playing only, without JVM start and exit, / gst-launch process: %.3f)",
                BenchContext.median(jCpuPlaying) / BenchContext.median(gCpu));
    }

    private BenchContext.Timed lastJava;

    private Matcher runJava(BenchContext bench, String uri, boolean noCopy, int frames) throws Exception {
        List<String> cmd = noCopy ? bench.javaCommand(PlaybackChild.class, uri, "no-copy")
                : bench.javaCommand(PlaybackChild.class, uri);
        BenchContext.Timed j = bench.timed(cmd, 900);
        Matcher c = CHILD.matcher(j.stdout);
        if (j.exit != 0 || !c.find()) {
            throw new IllegalStateException("Java playback failed:\n" + j.stdout + j.stderr);
        }
        int rendered = Integer.parseInt(c.group(1));
        if (noCopy ? rendered != 0 : rendered < frames) {
            throw new IllegalStateException("Java got " + rendered + " of " + frames + " frames");
        }
        lastJava = j;
        return c;
    }

    /* The clip is made once and kept in the work directory. */
    static Path clip(BenchContext bench, int seconds) throws Exception {
        Path clip = bench.workDir().resolve("bench-1080p-" + seconds + "s.webm");
        if (Files.isRegularFile(clip)) {
            return clip;
        }
        Path tmp = bench.workDir().resolve(clip.getFileName() + ".tmp");
        bench.line("generating %s (once; it is kept for later runs)...", clip.getFileName());
        List<String> cmd = new ArrayList<>(List.of("gst-launch-1.0", "-q",
                "videotestsrc", "num-buffers=" + seconds * FPS, "pattern=smpte", "horizontal-speed=4", "!",
                "video/x-raw,width=1920,height=1080,framerate=" + FPS + "/1", "!",
                "vp8enc", "deadline=1", "cpu-used=16", "threads=2", "target-bitrate=8000000", "!",
                "webmmux", "!", "filesink", "location=" + tmp));
        BenchContext.Timed t = bench.timed(cmd, 1800);
        if (t.exit != 0) {
            throw new IllegalStateException("could not generate the clip:\n" + t.stdout + t.stderr);
        }
        Files.move(tmp, clip, StandardCopyOption.ATOMIC_MOVE);
        bench.line("generated in %.0f s", t.wall);
        return clip;
    }
}
