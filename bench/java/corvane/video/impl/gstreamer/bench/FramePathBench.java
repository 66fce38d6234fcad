package corvane.video.impl.gstreamer.bench;

import corvane.video.impl.gstreamer.DirectFrameFormat;
import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import corvane.video.impl.gstreamer.VideoFormat;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.function.Function;

/**
 * The per-frame cost of frame output for 1920x1080 frames, timed call by call on a native
 * thread. The byte[] path (map the buffer, copy it into the Java array, call {@code render},
 * here into a listener that only counts) against {@code memcpy} and against a streaming-store
 * copy of the same bytes into the very array the frame path fills, in two cache states that every contender starts from alike: cold
 * (the caches swept just before) and warm (the same operation ran just before). Then the
 * direct path (map, wrap the plane, call the listener), with the bytes it allocates per frame.
 */
public final class FramePathBench implements BenchSection {
    private static final String[] CONTENDERS = {"frame path (copy into byte[], render)", "memcpy",
        "streaming-store copy"};
    private static final String[] STATES = {"cold (caches swept before each call)",
        "warm (the same call just before)"};

    private int calls;
    private byte[] lastArray;
    private int directCalls;
    private long directFirstAllocated = -1;
    private long directLastAllocated;

    @Override
    public String name() {
        return "frames";
    }

    @Override
    public String title() {
        return "(a) time per frame (1920x1080 unless set): frame paths vs memcpy and a streaming-store copy";
    }

    @Override
    public int order() {
        return 10;
    }

    static native long[] measure(ByteBuffer handle, int width, int height, int frames, int warmup, long evictBytes,
                                 byte[] target);

    static native long[] measureDirect(ByteBuffer handle, int width, int height, int frames, int warmup);

    @Override
    public void run(BenchContext bench) throws Exception {
        BenchContext.loadHelpers();
        int width = bench.setting("width", 1920);
        int height = bench.setting("height", 1080);
        int frames = bench.setting("frames", 400);
        int warmup = bench.setting("warmup", 40);
        long evict = Math.max(64L << 20, 4 * lastLevelCache());
        long[] t;
        // One array for every contender: the frame path's own, which the copies write into too,
        // so that all three write to the same memory.
        byte[] shared = new byte[width * height * 4];
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            FrameListener counter = (pixels, format) -> {
                calls++;
                lastArray = pixels;
            };
            Method use = GstMediaDecodingPlayer.class.getDeclaredMethod("useFrameOutput", FrameListener.class,
                    Function.class);
            use.setAccessible(true);
            Function<VideoFormat, byte[]> arrays = format -> shared;
            use.invoke(player, counter, arrays);
            t = measure(BenchContext.handle(player), width, height, frames, warmup, evict, shared);
        }
        if (t == null) {
            throw new IllegalStateException("the frame sink refused the caps or a frame");
        }
        int expectedCalls = warmup + 3 * frames; // one timed call in each state, one untimed warm-up call
        if (calls != expectedCalls) {
            throw new IllegalStateException(calls + " render() calls for " + expectedCalls + " frames");
        }
        if (lastArray != shared) {
            throw new IllegalStateException("the frame path wrote into another array");
        }
        for (int i : new int[] {0, 1, lastArray.length / 2 + 1, lastArray.length - 1}) {
            if (lastArray[i] != (byte) (i * 7 + 3)) {
                throw new IllegalStateException("frame byte " + i + " not copied");
            }
        }
        int bytes = width * height * 4;
        bench.line("%d timed %dx%d ABGR frames of %d bytes per contender and state after %d untimed; caches swept"
                + " with %d MB; microseconds per frame:", frames, width, height, bytes, warmup, evict >> 20);
        bench.line("  %-40s %9s %9s %9s %9s %8s", "", "median", "mean", "p10", "p90", "GB/s");
        for (int s = 0; s < STATES.length; s++) {
            bench.line("  %s", STATES[s]);
            double[][] us = new double[CONTENDERS.length][frames];
            for (int c = 0; c < CONTENDERS.length; c++) {
                for (int i = 0; i < frames; i++) {
                    us[c][i] = t[(s * CONTENDERS.length + c) * frames + i] / 1000.0;
                }
                double m = BenchContext.median(us[c]);
                bench.line("    %-38s %9.1f %9.1f %9.1f %9.1f %8.2f", CONTENDERS[c], m, BenchContext.mean(us[c]),
                        BenchContext.percentile(us[c], 10), BenchContext.percentile(us[c], 90), bytes / m / 1000);
            }
            double path = BenchContext.median(us[0]);
            bench.line("    frame path / memcpy %.3f, / streaming-store copy %.3f (medians)",
                    path / BenchContext.median(us[1]), path / BenchContext.median(us[2]));
        }

        // The direct path: nothing copied; what a frame costs is the map, the plane buffers and the call.
        int directFrames = frames * 5;
        long[] d;
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            com.sun.management.ThreadMXBean threads =
                    (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
            player.useDirectFrameOutput(f -> {
                directCalls++;
                if (f.plane(0).get(f.plane(0).limit() - 1) != (byte) ((bytes - 1) * 7 + 3)) {
                    throw new IllegalStateException("wrong plane");
                }
                long allocated = threads.getCurrentThreadAllocatedBytes();
                if (directCalls == warmup + 1) {
                    directFirstAllocated = allocated;
                }
                directLastAllocated = allocated;
            }, DirectFrameFormat.BGRx);
            d = measureDirect(BenchContext.handle(player), width, height, directFrames, warmup);
        }
        if (d == null || directCalls != warmup + directFrames) {
            throw new IllegalStateException("the direct sink refused the caps or a frame: " + directCalls + " calls");
        }
        double[] dus = new double[directFrames];
        for (int i = 0; i < directFrames; i++) {
            dus[i] = d[i] / 1000.0;
        }
        bench.line("  direct path, %d BGRx frames (map, plane buffer, listener call, unmap):", directFrames);
        bench.line("    %-38s %9.2f %9.2f %9.2f %9.2f", "direct path", BenchContext.median(dus), BenchContext.mean(dus),
                BenchContext.percentile(dus, 10), BenchContext.percentile(dus, 90));
        double perFrame = (double) (directLastAllocated - directFirstAllocated) / (directFrames - 1);
        bench.line("    Java heap allocated per frame on the streaming thread: %.0f bytes (one JNI buffer and one"
                + " read-only view per plane)", perFrame);
    }

    private static long lastLevelCache() {
        long largest = 0;
        for (int i = 0; i < 8; i++) {
            try {
                String s = Files.readString(Paths.get("/sys/devices/system/cpu/cpu0/cache/index" + i + "/size")).trim();
                long v = Long.parseLong(s.replaceAll("[^0-9]", ""));
                if (s.endsWith("K")) {
                    v <<= 10;
                } else if (s.endsWith("M")) {
                    v <<= 20;
                }
                largest = Math.max(largest, v);
            } catch (Exception e) {
                // no such level
            }
        }
        return largest;
    }
}
