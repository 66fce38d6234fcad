package corvane.video.impl.gstreamer.bench;

import corvane.video.impl.gstreamer.FrameGrabber;
import java.awt.image.BufferedImage;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Thumbnails of the playback section's 30 s 1080p clip through {@link FrameGrabber}, in this
 * JVM once it is warm: the middle frame by the static grab (open, seek, decode, close), and a
 * grid of 16 evenly spaced thumbnails 320 wide through one instance, against the time the
 * clip takes to play up to its middle.
 */
public final class FrameGrabBench implements BenchSection {
    private static final int SECONDS = 30;

    @Override
    public String name() {
        return "grab";
    }

    @Override
    public String title() {
        return "(c) FrameGrabber: the middle frame, and a grid of 16 thumbnails, of the 1080p clip";
    }

    @Override
    public int order() {
        return 30;
    }

    @Override
    public void run(BenchContext bench) throws Exception {
        int runs = bench.setting("runs", 3) * 2 + 1;
        Path clip = PlaybackBench.clip(bench, SECONDS);
        String uri = clip.toUri().toString();
        long middle = SECONDS * 1_000_000_000L / 2;
        bench.line("clip: %s, %.1f MB; %d runs each after one warm-up", clip.getFileName(), Files.size(clip) / 1e6,
                runs);

        // Warm-up: class loading, JIT, plugin loading, the file in the page cache.
        FrameGrabber.grab(uri, middle);
        try (FrameGrabber g = new FrameGrabber(uri)) {
            g.grab(middle / 3, 320, 0);
        }

        double[] single = new double[runs];
        double[] grid = new double[runs];
        double[] gridOpen = new double[runs];
        for (int r = 0; r < runs; r++) {
            long t0 = System.nanoTime();
            BufferedImage img = FrameGrabber.grab(uri, middle);
            single[r] = (System.nanoTime() - t0) / 1e9;
            if (img.getWidth() != 1920 || img.getHeight() != 1080) {
                throw new IllegalStateException("middle frame is " + img.getWidth() + "x" + img.getHeight());
            }

            long t1 = System.nanoTime();
            try (FrameGrabber g = new FrameGrabber(uri)) {
                long opened = System.nanoTime();
                long d = g.getDuration();
                for (int i = 0; i < 16; i++) {
                    g.grab(d * i / 16 + d / 32, 320, 0);
                }
                long end = System.nanoTime();
                grid[r] = (end - t1) / 1e9;
                gridOpen[r] = (opened - t1) / 1e9;
            }
        }
        double s = BenchContext.median(single);
        double gr = BenchContext.median(grid);
        bench.line("  middle frame, static grab:  median %.3f s (min %.3f, max %.3f)  target <= 0.5 s: %s", s,
                BenchContext.percentile(single, 0), BenchContext.percentile(single, 100),
                BenchContext.verdict(s <= 0.5));
        bench.line("  grid of 16 (one instance):  median %.3f s (min %.3f, max %.3f; opening %.3f s)  target <= 3 s: %s",
                gr, BenchContext.percentile(grid, 0), BenchContext.percentile(grid, 100),
                BenchContext.median(gridOpen), BenchContext.verdict(gr <= 3));
        bench.line("  against playing to the middle in real time: %.1f s, %.0f x the static grab", SECONDS / 2.0,
                SECONDS / 2.0 / s);
    }
}
