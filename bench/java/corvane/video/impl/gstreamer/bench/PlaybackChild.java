package corvane.video.impl.gstreamer.bench;

import corvane.video.impl.gstreamer.DirectFrameFormat;
import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.FrameMode;
import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import corvane.video.impl.gstreamer.PlayerListener;
import corvane.video.impl.gstreamer.VideoFormat;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.util.Locale;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;

/**
 * Plays one URI into Java frames as fast as it decodes ({@link FrameMode#EVERY_FRAME}) and
 * prints {@code frames N playing SECONDS cpu-playing SECONDS alloc-per-frame BYTES}. Like
 * gst-launch-1.0, it prerolls paused first and times from the switch to playing until the end
 * of the stream. The second argument chooses the output: {@code bytes} (byte[] frames),
 * {@code direct} (zero-copy BGRx), {@code native} (zero-copy in the decoder's format), or
 * {@code no-copy} (byte[] output whose arrays are one byte too long, so the sink drops every
 * frame before copying it, and frames is 0).
 */
public final class PlaybackChild {
    private PlaybackChild() {}

    static native boolean setSync(ByteBuffer handle, boolean sync);

    private static volatile int frames;
    private static boolean dropping;
    /* Java heap allocated by the streaming thread between its first and its last frame. */
    private static long firstAllocated = -1;
    private static long lastAllocated;
    private static final com.sun.management.ThreadMXBean THREADS =
            (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();

    private static void count() {
        // The current thread's own counter: a lookup by id would walk the VM's thread list at
        // every frame and charge that to the Java contenders.
        long allocated = THREADS.getCurrentThreadAllocatedBytes();
        if (firstAllocated < 0) {
            firstAllocated = allocated;
        }
        lastAllocated = allocated;
        frames++;
    }

    public static void main(String[] args) throws Exception {
        BenchContext.loadHelpers();
        CountDownLatch ended = new CountDownLatch(1);
        CountDownLatch opened = new CountDownLatch(1);
        String[] error = new String[1];
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        player.addListener(new PlayerListener() {
            @Override
            public void opened() {
                opened.countDown();
            }

            @Override
            public void endOfStream() {
                ended.countDown();
            }

            @Override
            public void error(String message) {
                error[0] = message;
                ended.countDown();
            }
        });
        FrameListener counter = (pixels, format) -> count();
        String mode = args.length > 1 ? args[1] : "bytes";
        switch (mode) {
        case "no-copy":
            // Arrays one byte too long: the sink drops every frame before copying it, so
            // this run shows what the frame path costs apart from the copy. The sink's
            // counter is not called then; count decoded frames from the array requests.
            Method m = GstMediaDecodingPlayer.class.getDeclaredMethod("useFrameOutput", FrameListener.class,
                    Function.class);
            m.setAccessible(true);
            Function<VideoFormat, byte[]> arrays = format -> new byte[format.frameSize() + 1];
            m.invoke(player, counter, arrays);
            dropping = true;
            break;
        case "direct":
            player.useDirectFrameOutput(f -> count(), DirectFrameFormat.BGRx);
            break;
        case "native":
            player.useDirectFrameOutput(f -> count(), DirectFrameFormat.NATIVE);
            break;
        default:
            player.useFrameOutput(counter);
        }
        // Every frame as fast as it decodes: the frame sink's clock off, and the decoder
        // chosen and set up for throughput.
        player.setFrameMode(FrameMode.EVERY_FRAME);
        player.open(args[0]);
        opened.await(30, TimeUnit.SECONDS);
        player.pause();
        long prerollDeadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while ((dropping ? player.getPosition() < 0 : frames == 0) && System.nanoTime() < prerollDeadline) {
            Thread.sleep(1);
        }
        com.sun.management.OperatingSystemMXBean os =
                (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        long cpu0 = os.getProcessCpuTime();
        long t0 = System.nanoTime();
        player.start();
        boolean done = ended.await(600, TimeUnit.SECONDS);
        long t1 = System.nanoTime();
        long cpu1 = os.getProcessCpuTime();
        player.close();
        if (!done || error[0] != null) {
            System.out.println("failed: " + (done ? error[0] : "no end of stream"));
            System.exit(1);
        }
        double perFrame = frames > 1 ? (double) (lastAllocated - firstAllocated) / (frames - 1) : 0;
        System.out.println(String.format(Locale.ROOT, "frames %d playing %.3f cpu-playing %.3f alloc-per-frame %.0f",
                frames, (t1 - t0) / 1e9, (cpu1 - cpu0) / 1e9, perFrame));
        System.exit(0);
    }
}
