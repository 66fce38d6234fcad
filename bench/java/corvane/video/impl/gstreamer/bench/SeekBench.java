package corvane.video.impl.gstreamer.bench;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Seeks while paused in the 30 s 1080p H.264 clip: the player ({@link SeekChild}, direct output
 * in the decoder's format) against a plain C program on GStreamer doing the same seeks into a
 * fakesink ({@code jnm_seek_reference}), each a child process, alternately, in a rotating order,
 * over the same positions. Latency is the time from the seek call to the new frame in the
 * listener (the fakesink's handoff). Exact seeks ({@code seek(pos, true)}) are set against
 * flushing accurate seeks; {@code seek(pos, false)} against the same flushing key-unit seek
 * that it sends, snapped after the position when it is ahead of the current one and before it
 * when behind. The C program runs twice for each: with libav's own thread count (every online
 * processor of the machine) and with as many threads as the processors the process may use,
 * which is what the player gives libav's decoders.
 */
public final class SeekBench implements BenchSection {
    private static final Pattern LINE = Pattern.compile("seek (\\d+) latency ([\\d.]+) pts (-?\\d+)");
    private static final String[] CONTENDERS = {"C exact", "C exact, N threads", "Java exact",
        "C key unit, snapped", "C key unit, N threads", "Java seek(pos,false)"};

    @Override
    public String name() {
        return "seek";
    }

    @Override
    public String title() {
        return "(e) seeks while paused, 1080p H.264: the player against a plain C GStreamer program";
    }

    @Override
    public int order() {
        return 35;
    }

    @Override
    public void run(BenchContext bench) throws Exception {
        int runs = bench.setting("runs", 3);
        int seeks = bench.setting("seeks", 40);
        Path clip = PlaybackBench.h264Clip(bench);
        String uri = clip.toUri().toString();
        Random random = new Random(26);
        List<String> positions = new ArrayList<>();
        for (int i = 0; i < seeks; i++) {
            positions.add(Long.toString((500 + random.nextInt(28_500)) * 1_000_000L));
        }
        String reference = Paths.get(System.getProperty("jnm.bench.libdir", "."), "jnm_seek_reference").toString();
        bench.line("clip: %s; %d seeks per run to the same random positions, %d runs each", clip.getFileName(), seeks,
                runs);
        int threads = Runtime.getRuntime().availableProcessors();
        bench.line("C: %s URI plain exact|near [max-threads=%d] POSITION... (playbin into fakesink; N = %d,"
                + " the processors this process may use)", reference, threads, threads);
        double[][] medians = new double[CONTENDERS.length][runs];
        List<List<Long>> pts = new ArrayList<>();
        for (int c = 0; c < CONTENDERS.length; c++) {
            pts.add(null);
        }
        int mismatched = 0;
        for (int r = 0; r < runs; r++) {
            for (int k = 0; k < CONTENDERS.length; k++) {
                int c = (k + r) % CONTENDERS.length;
                String kind = c < 3 ? "exact" : "near";
                List<String> cmd;
                if (c % 3 == 0) {
                    cmd = new ArrayList<>(List.of(reference, uri, "plain", kind));
                } else if (c % 3 == 1) {
                    cmd = new ArrayList<>(List.of(reference, uri, "plain", kind, "max-threads=" + threads));
                } else {
                    cmd = new ArrayList<>(bench.javaCommand(SeekChild.class, uri, "native",
                            kind.equals("exact") ? "exact" : "key"));
                }
                cmd.addAll(positions);
                BenchContext.Timed t = bench.timed(cmd, 600);
                List<Double> latencies = new ArrayList<>();
                List<Long> frames = new ArrayList<>();
                Matcher m = LINE.matcher(t.stdout);
                while (m.find()) {
                    latencies.add(Double.parseDouble(m.group(2)));
                    frames.add(Long.parseLong(m.group(3)));
                }
                if (t.exit != 0 || latencies.size() != seeks) {
                    throw new IllegalStateException(CONTENDERS[c] + " failed:\n" + t.stdout + t.stderr);
                }
                double[] l = latencies.stream().mapToDouble(Double::doubleValue).toArray();
                medians[c][r] = BenchContext.median(l);
                bench.line("  run %d %-22s median %7.1f ms  p10 %7.1f  p90 %7.1f  (process %.2f s wall, %.2f CPU s)",
                        r + 1, CONTENDERS[c], medians[c][r], BenchContext.percentile(l, 10),
                        BenchContext.percentile(l, 90), t.wall, t.cpu());
                pts.set(c, frames);
            }
            // The same seek lands on the same frame in the player as in plain GStreamer.
            for (int[] pair : new int[][] {{0, 2}, {1, 2}, {3, 5}, {4, 5}}) {
                for (int i = 0; i < seeks; i++) {
                    if (!pts.get(pair[0]).get(i).equals(pts.get(pair[1]).get(i))) {
                        mismatched++;
                    }
                }
            }
        }
        bench.line("  frames landed on that differ between the player and the C program: %d of %d", mismatched,
                4 * seeks * runs);
        for (int[] pair : new int[][] {{2, 0}, {2, 1}, {5, 3}, {5, 4}}) {
            double[] ratios = new double[runs];
            for (int r = 0; r < runs; r++) {
                ratios[r] = medians[pair[0]][r] / medians[pair[1]][r];
            }
            bench.line("  %s / %s: median latency %.1f / %.1f ms, ratio %.3f [%.3f-%.3f] (per-run pairs)",
                    CONTENDERS[pair[0]], CONTENDERS[pair[1]], BenchContext.median(medians[pair[0]]),
                    BenchContext.median(medians[pair[1]]), BenchContext.median(ratios),
                    Arrays.stream(ratios).min().orElse(0), Arrays.stream(ratios).max().orElse(0));
        }
    }
}
