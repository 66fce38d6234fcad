package corvane.video.impl.gstreamer.bench;

import corvane.video.impl.gstreamer.DirectFrameFormat;
import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import corvane.video.impl.gstreamer.PlayerListener;
import corvane.video.impl.gstreamer.VideoFormat;
import java.util.Locale;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;

/**
 * Seeks a paused player, the way an application does, and prints for each position
 * {@code seek POSITION_NS latency MS pts PTS_NS}: the time from the call of {@code seek} to the
 * arrival of the new frame in the frame listener, and that frame's time. The next seek follows
 * once the player said the seek is done. Arguments: URI, {@code native} (direct output in the
 * decoder's format) or {@code bytes} (byte[] ABGR output), {@code exact} or {@code key}, then the
 * positions in nanoseconds.
 */
public final class SeekChild {
    private SeekChild() {}

    private static final Object LOCK = new Object();
    private static int frames;
    private static long lastPts;
    private static long lastArrival;

    private static void frame(long pts) {
        long now = System.nanoTime();
        synchronized (LOCK) {
            frames++;
            lastPts = pts;
            lastArrival = now;
            LOCK.notifyAll();
        }
    }

    /* Waits until more than `seen` frames have arrived. */
    private static boolean waitFrame(int seen) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        synchronized (LOCK) {
            while (frames <= seen) {
                long left = deadline - System.nanoTime();
                if (left <= 0) {
                    return false;
                }
                TimeUnit.NANOSECONDS.timedWait(LOCK, left);
            }
            return true;
        }
    }

    public static void main(String[] args) throws Exception {
        CountDownLatch opened = new CountDownLatch(1);
        Semaphore seekDone = new Semaphore(0);
        String[] error = new String[1];
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        player.addListener(new PlayerListener() {
            @Override
            public void opened() {
                opened.countDown();
            }

            @Override
            public void seekDone(long positionNanos) {
                seekDone.release();
            }

            @Override
            public void error(String message) {
                error[0] = message;
                opened.countDown();
            }
        });
        if (args[1].equals("native")) {
            player.useDirectFrameOutput(f -> frame(f.presentationNanos()), DirectFrameFormat.NATIVE);
        } else {
            player.useFrameOutput(new FrameListener() {
                @Override
                public void frame(byte[] pixels, VideoFormat format) {}

                @Override
                public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
                    SeekChild.frame(presentationNanos);
                }
            });
        }
        boolean exact = args[2].equals("exact");
        player.open(args[0]);
        opened.await(30, TimeUnit.SECONDS);
        player.pause();
        if (error[0] != null || !waitFrame(0)) {
            System.out.println("failed: " + (error[0] != null ? error[0] : "no preroll frame"));
            System.exit(1);
        }
        StringBuilder out = new StringBuilder();
        for (int i = 3; i < args.length; i++) {
            long position = Long.parseLong(args[i]);
            int seen;
            synchronized (LOCK) {
                seen = frames;
            }
            seekDone.drainPermits();
            long start = System.nanoTime();
            player.seek(position, exact);
            if (!waitFrame(seen)) {
                System.out.println("failed: no frame after the seek to " + position);
                System.exit(1);
            }
            long arrival, pts;
            synchronized (LOCK) {
                arrival = lastArrival;
                pts = lastPts;
            }
            out.append(String.format(Locale.ROOT, "seek %d latency %.3f pts %d%n", position, (arrival - start) / 1e6,
                    pts));
            if (!seekDone.tryAcquire(30, TimeUnit.SECONDS)) {
                System.out.println("failed: no seekDone after the seek to " + position);
                System.exit(1);
            }
        }
        System.out.print(out);
        System.out.flush();
        player.close();
        System.exit(0);
    }
}
