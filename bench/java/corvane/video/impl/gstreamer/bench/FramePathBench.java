package corvane.video.impl.gstreamer.bench;

import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import java.nio.ByteBuffer;

/**
 * The per-frame cost of frame output: the player's native frame path (map the buffer, copy it
 * into the Java array, call {@code render()}, here into a listener that only counts) for
 * 1920x1080 frames, timed call by call on a native thread, against a plain {@code memcpy} of
 * the same bytes into one reused buffer on the same thread.
 */
public final class FramePathBench implements BenchSection {

    private int calls;
    private byte[] lastArray;

    @Override
    public String name() {
        return "frames";
    }

    @Override
    public String title() {
        return "(a) time per frame (1920x1080 unless set): native frame path vs memcpy";
    }

    @Override
    public int order() {
        return 10;
    }

    static native long[] measure(ByteBuffer handle, int width, int height, int frames, int warmup);

    @Override
    public void run(BenchContext bench) throws Exception {
        BenchContext.loadHelpers();
        int width = bench.setting("width", 1920);
        int height = bench.setting("height", 1080);
        int frames = bench.setting("frames", 400);
        int warmup = bench.setting("warmup", 40);
        long[] t;
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.useFrameOutput((pixels, format) -> {
                calls++;
                lastArray = pixels;
            });
            t = measure(BenchContext.handle(player), width, height, frames, warmup);
        }
        if (t == null) {
            throw new IllegalStateException("the frame sink refused the caps or a frame");
        }
        if (calls != frames + warmup) {
            throw new IllegalStateException(calls + " render() calls for " + (frames + warmup) + " frames");
        }
        for (int i : new int[] {0, 1, lastArray.length / 2 + 1, lastArray.length - 1}) {
            if (lastArray[i] != (byte) (i * 7 + 3)) {
                throw new IllegalStateException("frame byte " + i + " not copied");
            }
        }
        double[] path = new double[frames];
        double[] copy = new double[frames];
        for (int i = 0; i < frames; i++) {
            path[i] = t[i] / 1000.0;
            copy[i] = t[frames + i] / 1000.0;
        }
        int bytes = width * height * 4;
        bench.line("%d timed %dx%d ABGR frames of %d bytes after %d untimed; microseconds per frame:", frames, width,
                height, bytes, warmup);
        bench.line("  %-52s %9s %9s %9s %9s", "", "median", "mean", "p10", "p90");
        row(bench, "frame path (map, copy into byte[], render() no-op)", path);
        row(bench, "memcpy into a reused buffer", copy);
        double mp = BenchContext.median(path);
        double mc = BenchContext.median(copy);
        bench.line("  frame path / memcpy: %.3f (median), %.3f (mean); frame path - memcpy: %+.0f us (median)",
                mp / mc, BenchContext.mean(path) / BenchContext.mean(copy), mp - mc);
        bench.line("  copy rate: frame path %.2f GB/s, memcpy %.2f GB/s (median)", bytes / mp / 1000, bytes / mc / 1000);
        double limit = 1.05 * mc + 50;
        bench.line("  target: frame path <= 1.05 x memcpy + 50 us = %.0f us: %s (median %.0f us)", limit,
                BenchContext.verdict(mp <= limit), mp);
    }

    private static void row(BenchContext bench, String label, double[] us) {
        bench.line("  %-52s %9.1f %9.1f %9.1f %9.1f", label, BenchContext.median(us), BenchContext.mean(us),
                BenchContext.percentile(us, 10), BenchContext.percentile(us, 90));
    }
}
