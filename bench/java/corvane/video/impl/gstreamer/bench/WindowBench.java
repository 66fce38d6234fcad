package corvane.video.impl.gstreamer.bench;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The player application's window: jnm-play playing the 30 s 1080p benchmark clip in real
 * time, in a window on a virtual X server (Xvfb) that this section starts, against the same
 * clip played headless. Paint times are the application's own (system property
 * {@code jnm.play.painttimes}): the time of each {@code drawImage} of a frame, at the size the
 * window opens at on a 1280x800 screen (the picture scaled down) and on a 1920x1200 screen
 * (1920x1080, unscaled). CPU is user + system time of the player's process as the kernel
 * counts it; the X server's own CPU is shown beside it. Both the paint and the streaming
 * thread's copy of each frame into its picture are set against a plain copy of the same
 * 1920x1080 pixels ({@code System.arraycopy} of one int array into another, measured here in
 * the same run).
 */
public final class WindowBench implements BenchSection {
    private static final int FPS = 25;
    private static final Pattern PAINT = Pattern.compile(
            "paint: (\\d+)x(\\d+) to (\\d+)x(\\d+): (\\d+) times, median ([\\d.]+) ms, p90 ([\\d.]+) ms");
    private static final Pattern COPY = Pattern.compile("copy: 1920x1080: (\\d+) times, median ([\\d.]+) ms");
    private static final Pattern FRAMES = Pattern.compile("frames rendered: (\\d+)");

    @Override
    public String name() {
        return "window";
    }

    @Override
    public String title() {
        return "(d) jnm-play's window: paint time per 1080p frame, and CPU in the window vs headless";
    }

    @Override
    public int order() {
        return 40;
    }

    @Override
    public void run(BenchContext bench) throws Exception {
        int seconds = Math.max(30, bench.setting("seconds", 30));
        int runs = Math.max(1, bench.setting("runs", 1));
        Path clip = clip(bench, seconds);
        bench.line("clip: %s, %d frames, 1920x1080 at %d/s, played in real time", clip.getFileName(), seconds * FPS,
                FPS);
        String appJar = appJar();
        bench.line("  %-4s %-24s %8s %8s %8s %10s %10s %10s", "run", "", "CPU s", "wall s", "X CPU s", "paints",
                "median ms", "p90 ms");
        double[] windowCpu = new double[runs];
        double[] headlessCpu = new double[runs];
        double[] paintDefault = new double[runs];
        double[] paintFull = new double[runs];
        double[] copyIn = new double[runs];
        String defaultSize = "?";
        for (int r = 0; r < runs; r++) {
            try (Xvfb x = Xvfb.start(1280, 800)) {
                Run w = play(bench, appJar, clip, x, r + 1, "window, 1280x800 screen");
                windowCpu[r] = w.timed.cpu();
                paintDefault[r] = w.median;
                copyIn[r] = w.copyMedian;
                defaultSize = w.size;
            }
            try (Xvfb x = Xvfb.start(1920, 1200)) {
                Run w = play(bench, appJar, clip, x, r + 1, "window, 1920x1200 screen");
                paintFull[r] = w.median;
            }
            Run h = play(bench, appJar, clip, null, r + 1, "headless");
            headlessCpu[r] = h.timed.cpu();
        }
        double pd = BenchContext.median(paintDefault);
        double pf = BenchContext.median(paintFull);
        double copy = BenchContext.median(copyIn);
        double plain = plainCopyMillis(1920 * 1080);
        bench.line("  plain copy of a 1920x1080 int frame (System.arraycopy, median of 200): %.2f ms", plain);
        bench.line("  per frame, as multiples of the plain copy: conversion into the picture %.2f ms = %.2f x,"
                + " paint %.2f ms = %.2f x (default size), %.2f ms = %.2f x (1920x1080)", copy, copy / plain, pd,
                pd / plain, pf, pf / plain);
        double ratio = BenchContext.median(windowCpu) / BenchContext.median(headlessCpu);
        bench.line("  median paint per 1080p frame: %.2f ms at the default size (%s), %.2f ms at 1920x1080"
                + " (target <= 5 ms: %s, %s)", pd, defaultSize, pf, BenchContext.verdict(pd <= 5),
                BenchContext.verdict(pf <= 5));
        bench.line("  CPU window / headless: %.2f / %.2f s = %.3f (target <= 1.3: %s)", BenchContext.median(windowCpu),
                BenchContext.median(headlessCpu), ratio, BenchContext.verdict(ratio <= 1.3));
    }

    /** One playback: its resource use and, in a window, its paint times. */
    private static final class Run {
        BenchContext.Timed timed;
        double median = Double.NaN;
        double copyMedian = Double.NaN;
        String size = "?";
    }

    /* The median time of copying {@code pixels} ints from one array into another, warmed up. */
    private static double plainCopyMillis(int pixels) {
        int[] from = new int[pixels];
        int[] to = new int[pixels];
        for (int i = 0; i < pixels; i++) {
            from[i] = i * 31;
        }
        for (int i = 0; i < 50; i++) {
            System.arraycopy(from, 0, to, 0, pixels);
        }
        double[] t = new double[200];
        for (int i = 0; i < t.length; i++) {
            long t0 = System.nanoTime();
            System.arraycopy(from, 0, to, 0, pixels);
            t[i] = (System.nanoTime() - t0) / 1e6;
            from[i] = to[pixels - 1 - i]; // keeps the copies from being optimised away
        }
        return BenchContext.median(t);
    }

    private Run play(BenchContext bench, String appJar, Path clip, Xvfb x, int run, String label) throws Exception {
        List<String> cmd = new ArrayList<>();
        cmd.add("env");
        if (x != null) {
            cmd.add("DISPLAY=" + x.display);
        } else {
            cmd.add("-u");
            cmd.add("DISPLAY");
        }
        cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        cmd.add("-Djnm.play.painttimes=true");
        cmd.add("-cp");
        cmd.add(System.getProperty("java.class.path") + File.pathSeparator + appJar);
        cmd.add("corvane.video.player.Main");
        if (x == null) {
            cmd.add("--headless");
        }
        cmd.add(clip.toString());
        long xBefore = x != null ? x.cpuTicks() : 0;
        BenchContext.Timed t = bench.timed(cmd, 600);
        double xCpu = x != null ? (x.cpuTicks() - xBefore) / 100.0 : Double.NaN;
        if (t.exit != 0) {
            throw new IllegalStateException("jnm-play (" + label + ") failed:\n" + t.stdout + t.stderr);
        }
        Run result = new Run();
        result.timed = t;
        String paints = "";
        String median = "";
        String p90 = "";
        if (x != null) {
            // The longest-running picture size is the one the window settled at.
            Matcher m = PAINT.matcher(t.stderr);
            int most = -1;
            while (m.find()) {
                int n = Integer.parseInt(m.group(5));
                if (m.group(1).equals("1920") && n > most) {
                    most = n;
                    result.median = Double.parseDouble(m.group(6));
                    result.size = m.group(3) + "x" + m.group(4);
                    paints = m.group(5);
                    median = m.group(6);
                    p90 = m.group(7);
                }
            }
            if (most < 0) {
                throw new IllegalStateException("no paint times from jnm-play:\n" + t.stdout + t.stderr);
            }
            Matcher c = COPY.matcher(t.stderr);
            if (c.find()) {
                result.copyMedian = Double.parseDouble(c.group(2));
            }
            label += ", picture " + result.size;
        } else {
            Matcher f = FRAMES.matcher(t.stdout);
            paints = f.find() ? f.group(1) + " fr" : "";
        }
        bench.line("  %-4d %-24s %8.2f %8.2f %8s %10s %10s %10s", run, label.length() > 24 ? label.substring(0, 24)
                : label, t.cpu(), t.wall, Double.isNaN(xCpu) ? "" : String.format("%.2f", xCpu), paints, median, p90);
        if (label.length() > 24) {
            bench.line("  %-4s (%s)", "", label);
        }
        return result;
    }

    /* The player application's jar: a property, or beside the library's jar (build/app/). */
    private static String appJar() {
        String jar = System.getProperty("jnm.bench.appjar");
        if (jar != null && !jar.isEmpty()) {
            return jar;
        }
        for (String entry : System.getProperty("java.class.path").split(File.pathSeparator)) {
            Path p = Paths.get(entry);
            if (p.getFileName() != null && p.getFileName().toString().equals("jnm-gstreamer.jar")) {
                Path app = p.toAbsolutePath().getParent().resolve("app").resolve("jnm-player.jar");
                if (Files.isRegularFile(app)) {
                    return app.toString();
                }
            }
        }
        throw new IllegalStateException("jnm-player.jar not found (build target jnm_player, or -Djnm.bench.appjar)");
    }

    /** A private Xvfb that chooses its own display number. */
    private static final class Xvfb implements AutoCloseable {
        final Process process;
        final String display;

        private Xvfb(Process process, String display) {
            this.process = process;
            this.display = display;
        }

        static Xvfb start(int width, int height) throws IOException, InterruptedException {
            Process p = new ProcessBuilder("Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                    width + "x" + height + "x24").redirectError(ProcessBuilder.Redirect.DISCARD).start();
            BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.US_ASCII));
            String line = r.readLine();
            if (line == null || !line.trim().matches("\\d+")) {
                p.destroyForcibly();
                throw new IOException("Xvfb did not start");
            }
            return new Xvfb(p, ":" + line.trim());
        }

        /* utime + stime of the server in clock ticks (100 per second on Linux). */
        long cpuTicks() {
            try {
                String stat = Files.readString(Paths.get("/proc/" + process.pid() + "/stat"));
                String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
                return Long.parseLong(f[11]) + Long.parseLong(f[12]);
            } catch (IOException | RuntimeException e) {
                return 0;
            }
        }

        @Override
        public void close() {
            process.destroy();
            try {
                if (!process.waitFor(5, TimeUnit.SECONDS)) {
                    process.destroyForcibly();
                }
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }

    /* The same clip as the playback section makes, kept in the work directory. */
    private static Path clip(BenchContext bench, int seconds) throws Exception {
        Path clip = bench.workDir().resolve("bench-1080p-" + seconds + "s.webm");
        if (Files.isRegularFile(clip)) {
            return clip;
        }
        Path tmp = bench.workDir().resolve(clip.getFileName() + ".window.tmp");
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
        return clip;
    }
}
