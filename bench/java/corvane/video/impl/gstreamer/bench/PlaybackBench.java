package corvane.video.impl.gstreamer.bench;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Whole playback of generated clips (1080p and 2160p VP8, 1080p Theora, and a cheaply decoded
 * 1080p clip), each played by five contenders as child processes, alternately, in a rotating
 * order: {@code gst-launch-1.0 playbin} into {@code videoconvert ! video/x-raw,format=ABGR !
 * fakesink sync=false} (b), the same into plain {@code fakesink sync=false} (a), and the
 * player into Java in the every-frame mode (no clock, the decoder chosen for throughput; gst-launch
 * gets the same decoder) through the byte[] output,
 * the zero-copy BGRx output and the zero-copy output in the decoder's own format. CPU is user +
 * system time of the whole process as the kernel counts it, and also net of starting and
 * ending the process: each run is followed by one of the same contender on a one-frame clip of
 * the same kind, whose CPU is subtracted. Frames per second are the clip's frames over the time
 * from playing to the end.
 */
public final class PlaybackBench implements BenchSection {
    private static final int FPS = 25;
    private static final Pattern GST_TIME = Pattern.compile("Execution ended after (\\d+):(\\d+):(\\d+\\.\\d+)");
    private static final Pattern CHILD =
            Pattern.compile("frames (\\d+) playing ([\\d.]+) cpu-playing ([\\d.]+) alloc-per-frame ([\\d.]+)");

    /** A generated clip: name, size, seconds, and the encoder part of its pipeline. */
    private static final class Clip {
        final String key;
        final String file;
        final int width, height, seconds;
        final String pattern;
        final String[] encoder;

        Clip(String key, String file, int width, int height, int seconds, String pattern, String... encoder) {
            this.key = key;
            this.file = file;
            this.width = width;
            this.height = height;
            this.seconds = seconds;
            this.pattern = pattern;
            this.encoder = encoder;
        }

        int frames() {
            return seconds * FPS;
        }
    }

    private static final String[] VP8 = {"vp8enc", "deadline=1", "cpu-used=16", "threads=4",
        "target-bitrate=8000000", "!", "webmmux"};
    private static final String[] H264 = {"x264enc", "speed-preset=veryfast", "bitrate=8000", "!", "h264parse", "!",
        "mp4mux"};
    private static final Map<String, Clip> CLIPS = new LinkedHashMap<>();

    static {
        for (Clip c : new Clip[] {
            new Clip("vp8-1080", "bench-1080p-30s.webm", 1920, 1080, 30, "smpte", VP8),
            new Clip("vp8-2160", "bench-2160p-10s.webm", 3840, 2160, 10, "smpte", VP8),
            new Clip("theora-1080", "bench-1080p-30s-theora.ogg", 1920, 1080, 30, "smpte", "theoraenc", "!",
                    "oggmux"),
            new Clip("h264-1080", "bench-1080p-30s-h264.mp4", 1920, 1080, 30, "smpte", H264),
            // Little but a ball on black: decoding costs a fraction of the conversion. Long,
            // so that its few CPU seconds are not mostly the start of a process.
            new Clip("cheap-1080", "bench-1080p-120s-ball.webm", 1920, 1080, 120, "ball", VP8),
        }) {
            CLIPS.put(c.key, c);
        }
    }

    /** The contenders, in the order of the first round. */
    private static final String[] CONTENDERS = {"gst (b) convert", "gst (a) decode", "Java byte[]",
        "Java direct BGRx", "Java direct native", "ffmpeg -f null"};

    /*
     * The every-frame player decodes VP8 with libav's decoder (see the library's decoder choice);
     * gst-launch-1.0 is given the same one through the rank variable, so that (a) and (b) measure
     * the same decoding. The other codecs' decoders are the same already.
     */
    private static final String SAME_DECODER = "GST_PLUGIN_FEATURE_RANK=avdec_vp8:MAX";

    /* ffmpeg, when installed, as the yardstick of decoding speed (wall time, all its threads). */
    private static final boolean FFMPEG = java.nio.file.Files.isExecutable(Path.of("/usr/bin/ffmpeg"));

    @Override
    public String name() {
        return "playback";
    }

    @Override
    public String title() {
        return "(b) playing clips into Java (every frame) vs gst-launch-1.0 playbin, converting (b) and not (a),"
                + " and ffmpeg";
    }

    @Override
    public int order() {
        return 20;
    }

    private static final class Figures {
        final double[] cpu, fps, cpuPlaying, alloc, net, wall;

        Figures(int runs) {
            cpu = new double[runs];
            wall = new double[runs];
            net = new double[runs];
            fps = new double[runs];
            cpuPlaying = new double[runs];
            alloc = new double[runs];
        }
    }

    @Override
    public void run(BenchContext bench) throws Exception {
        int runs = bench.setting("runs", 3);
        String chosen = System.getProperty("jnm.bench.clips", String.join(",", CLIPS.keySet()));
        bench.line("gst-launch-1.0 (b): playbin uri=... video-sink=\"videoconvert ! video/x-raw,format=ABGR !"
                + " fakesink sync=false\"");
        bench.line("gst-launch-1.0 (a): playbin uri=... video-sink=\"fakesink sync=false\"");
        bench.line("both with %s: the decoder the every-frame player chooses for VP8", SAME_DECODER);
        bench.line("ffmpeg: ffmpeg -i FILE -f null - %s", FFMPEG ? "" : "(not installed: left out)");
        bench.line("Java: %s with byte[] output, direct BGRx output, direct native output (every-frame mode)",
                PlaybackChild.class.getSimpleName());
        List<String[]> summary = new ArrayList<>();
        for (String key : chosen.split(",")) {
            Clip clip = CLIPS.get(key.trim());
            if (clip == null) {
                throw new IllegalArgumentException("unknown clip " + key + "; clips: " + CLIPS.keySet());
            }
            summary.add(runClip(bench, clip, runs));
        }
        bench.line("");
        bench.line("summary (medians of %d runs; CPU ratios whole process / net of start and exit; targets:"
                + " byte[] CPU <= 1.08 x (b) and fps >= 1.0 x (b), direct BGRx CPU <= 1.03 x (b), native CPU <= 1.10"
                + " x (a)):", runs);
        bench.line("  %-12s %20s %14s %20s %20s %24s", "clip", "byte[] CPU/(b)", "byte[] fps/(b)", "BGRx CPU/(b)",
                "native CPU/(a)", "native wall/ffmpeg (decode/whole)");
        for (String[] row : summary) {
            bench.line("  %-12s %20s %14s %20s %20s %24s", (Object[]) row);
        }
    }

    private String[] runClip(BenchContext bench, Clip clip, int runs) throws Exception {
        Path file = clip(bench, clip, clip.file, clip.frames());
        String uri = file.toUri().toString();
        String shortUri = clip(bench, clip, "1f-" + clip.file, 1).toUri().toString();
        int frames = clip.frames();
        bench.line("");
        bench.line("clip %s: %s, %d frames, %dx%d at %d/s, %.1f MB; load average %s", clip.key, file.getFileName(),
                frames, clip.width, clip.height, FPS, Files.size(file) / 1e6, loadAverage());
        bench.line("  %-4s %-20s %9s %9s %9s %9s %9s %12s %10s", "run", "", "CPU s", "user s", "sys s", "net s",
                "fps", "CPU playing", "B/frame");
        Figures[] f = new Figures[CONTENDERS.length];
        for (int c = 0; c < f.length; c++) {
            f[c] = new Figures(runs);
        }
        for (int r = 0; r < runs; r++) {
            for (int k = 0; k < CONTENDERS.length; k++) {
                int c = (k + r) % CONTENDERS.length; // rotate, so no contender always runs first
                if (c == 5 && !FFMPEG) {
                    continue;
                }
                BenchContext.Timed t = play(bench, c, uri, frames, f[c], r);
                BenchContext.Timed start = play(bench, c, shortUri, 1, null, r);
                f[c].net[r] = t.cpu() - start.cpu();
                f[c].cpu[r] = t.cpu();
                f[c].wall[r] = t.wall;
                bench.line("  %-4d %-20s %9.2f %9.2f %9.2f %9.2f %9.1f %12s %10s", r + 1, CONTENDERS[c], t.cpu(),
                        t.user, t.system, f[c].net[r], f[c].fps[r], Double.isNaN(f[c].cpuPlaying[r]) ? "" : String.format("%.2f",
                                f[c].cpuPlaying[r]), Double.isNaN(f[c].alloc[r]) ? "" : String.format("%.0f",
                                f[c].alloc[r]));
            }
        }
        double[] cpu = new double[f.length];
        double[] fps = new double[f.length];
        double[] net = new double[f.length];
        for (int c = 0; c < f.length; c++) {
            if (c == 5 && !FFMPEG) {
                continue;
            }
            cpu[c] = BenchContext.median(f[c].cpu);
            fps[c] = BenchContext.median(f[c].fps);
            net[c] = BenchContext.median(f[c].net);
            bench.line("  median %-20s %7.2f CPU s (net %.2f) %7.1f fps%s", CONTENDERS[c], cpu[c], net[c], fps[c],
                    c < 2 || c == 5 ? ""
                    : String.format(" (%.2f CPU s while playing, %.0f bytes allocated per frame)",
                            BenchContext.median(f[c].cpuPlaying), BenchContext.median(f[c].alloc)));
        }
        double bytesCpu = cpu[2] / cpu[0];
        double bytesFps = fps[2] / fps[0];
        double directCpu = cpu[3] / cpu[0];
        double nativeCpu = cpu[4] / cpu[1];
        bench.line("  byte[] / (b): CPU %.3f (target <= 1.08: %s), fps %.3f (target >= 1.0: %s)", bytesCpu,
                BenchContext.verdict(bytesCpu <= 1.08), bytesFps, BenchContext.verdict(bytesFps >= 1.0));
        bench.line("  direct BGRx / (b): CPU %.3f (target <= 1.03: %s), fps %.3f", directCpu,
                BenchContext.verdict(directCpu <= 1.03), fps[3] / fps[0]);
        bench.line("  direct native / (a): CPU %.3f (target <= 1.10: %s), fps %.3f", nativeCpu,
                BenchContext.verdict(nativeCpu <= 1.10), fps[4] / fps[1]);
        bench.line("  (a) / (b): CPU %.3f, fps %.3f: decoding alone against decoding and converting", cpu[1] / cpu[0],
                fps[1] / fps[0]);
        double bytesNet = net[2] / net[0];
        double directNet = net[3] / net[0];
        double nativeNet = net[4] / net[1];
        bench.line("  net of start and exit (each contender's CPU on a one-frame clip of the same kind subtracted):"
                + " byte[] %.3f, BGRx %.3f x (b); native %.3f x (a)", bytesNet, directNet, nativeNet);
        String versusFfmpeg = "no ffmpeg";
        if (FFMPEG) {
            double[] pairs = new double[runs];
            for (int r = 0; r < runs; r++) {
                pairs[r] = f[4].wall[r] / f[5].wall[r];
            }
            double w = BenchContext.median(pairs);
            double[] speed = new double[runs];
            for (int r = 0; r < runs; r++) {
                speed[r] = f[5].fps[r] / f[4].fps[r];
            }
            double v = BenchContext.median(speed);
            bench.line("  direct native / ffmpeg -f null, wall time: decoding (native's playing time against ffmpeg's"
                    + " whole process) %.3f [%.3f-%.3f] (target <= 1.2: %s); the whole process, JVM start included,"
                    + " %.3f [%.3f-%.3f]; CPU %.3f", v, BenchContext.percentile(speed, 0),
                    BenchContext.percentile(speed, 100), BenchContext.verdict(v <= 1.2), w,
                    BenchContext.percentile(pairs, 0), BenchContext.percentile(pairs, 100), cpu[4] / cpu[5]);
            versusFfmpeg = String.format("%.3f/%.3f %s", v, w, v <= 1.2 ? "ok" : "MISSED");
        }
        return new String[] {clip.key, ratio(bytesCpu, bytesNet, 1.08), String.format("%.3f %s", bytesFps,
            bytesFps >= 1.0 ? "ok" : "MISSED"), ratio(directCpu, directNet, 1.03), ratio(nativeCpu, nativeNet, 1.10),
            versusFfmpeg};
    }

    /* One run of contender `c` on `uri`; its figures go to `into` unless that is null. */
    private static BenchContext.Timed play(BenchContext bench, int c, String uri, int frames, Figures into, int r)
            throws Exception {
        BenchContext.Timed t;
        double fps;
        double cpuPlaying = Double.NaN;
        double alloc = Double.NaN;
        if (c < 2) {
            List<String> gst = List.of("env", SAME_DECODER, "gst-launch-1.0", "playbin", "uri=" + uri, "video-sink="
                    + (c == 0 ? "videoconvert ! video/x-raw,format=ABGR ! fakesink sync=false" : "fakesink sync=false"));
            t = bench.timed(gst, 900);
            Matcher m = GST_TIME.matcher(t.stdout);
            if (t.exit != 0 || !m.find()) {
                throw new IllegalStateException("gst-launch-1.0 failed:\n" + t.stdout + t.stderr);
            }
            double playing = Integer.parseInt(m.group(1)) * 3600 + Integer.parseInt(m.group(2)) * 60
                    + Double.parseDouble(m.group(3));
            fps = frames / playing;
        } else if (c == 5) {
            t = bench.timed(List.of("ffmpeg", "-v", "error", "-nostdin", "-i", uri.replaceFirst("^file://", ""), "-f",
                    "null", "-"), 900);
            if (t.exit != 0) {
                throw new IllegalStateException("ffmpeg failed:\n" + t.stdout + t.stderr);
            }
            fps = frames / t.wall; // the whole process: it reports no playing time of its own
        } else {
            String mode = c == 2 ? "bytes" : c == 3 ? "direct" : "native";
            t = bench.timed(bench.javaCommand(PlaybackChild.class, uri, mode), 900);
            Matcher m = CHILD.matcher(t.stdout);
            if (t.exit != 0 || !m.find()) {
                throw new IllegalStateException("Java playback failed:\n" + t.stdout + t.stderr);
            }
            int rendered = Integer.parseInt(m.group(1));
            if (rendered != frames) {
                throw new IllegalStateException(mode + ": Java got " + rendered + " of " + frames + " frames");
            }
            fps = frames / Double.parseDouble(m.group(2));
            cpuPlaying = Double.parseDouble(m.group(3));
            alloc = Double.parseDouble(m.group(4));
        }
        if (into != null) {
            into.fps[r] = fps;
            into.cpuPlaying[r] = cpuPlaying;
            into.alloc[r] = alloc;
        }
        return t;
    }

    private static String ratio(double whole, double net, double target) {
        return String.format("%.3f/%.3f %s", whole, net, whole <= target ? "ok" : net <= target ? "net ok" : "MISSED");
    }

    private static String loadAverage() {
        try {
            String[] f = Files.readString(Path.of("/proc/loadavg")).trim().split("\\s+");
            return f[0] + " " + f[1] + " " + f[2];
        } catch (Exception e) {
            return "unknown";
        }
    }

    /** The 1080p VP8 clip of {@code seconds}, for other sections; made once and kept. */
    static Path clip(BenchContext bench, int seconds) throws Exception {
        Clip c = new Clip("vp8-1080", "bench-1080p-" + seconds + "s.webm", 1920, 1080, seconds, "smpte", VP8);
        return clip(bench, c, c.file, c.frames());
    }

    /** The 30 s 1080p H.264 clip (x264, MP4), for the seek section; made once and kept. */
    static Path h264Clip(BenchContext bench) throws Exception {
        Clip c = CLIPS.get("h264-1080");
        return clip(bench, c, c.file, c.frames());
    }

    /* Each clip is made once and kept in the work directory. */
    private static Path clip(BenchContext bench, Clip clip, String name, int frames) throws Exception {
        Path file = bench.workDir().resolve(name);
        if (Files.isRegularFile(file)) {
            return file;
        }
        Path tmp = bench.workDir().resolve(name + ".tmp");
        bench.line("generating %s (once; it is kept for later runs)...", name);
        List<String> cmd = new ArrayList<>(List.of("gst-launch-1.0", "-q",
                "videotestsrc", "num-buffers=" + frames, "pattern=" + clip.pattern, "horizontal-speed=4", "!",
                "video/x-raw,format=I420,width=" + clip.width + ",height=" + clip.height + ",framerate=" + FPS + "/1",
                "!"));
        cmd.addAll(List.of(clip.encoder));
        cmd.addAll(List.of("!", "filesink", "location=" + tmp));
        BenchContext.Timed t = bench.timed(cmd, 3600);
        if (t.exit != 0) {
            throw new IllegalStateException("could not generate the clip:\n" + t.stdout + t.stderr);
        }
        Files.move(tmp, file, StandardCopyOption.ATOMIC_MOVE);
        bench.line("generated in %.0f s", t.wall);
        return file;
    }
}
