package corvane.video.impl.gstreamer;

import java.io.FileOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import tev.media.NativeMediaSystemException;

/**
 * The child JVM of {@link CorruptMediaFuzzTest}: opens each file it is given in a player with
 * frame and audio output, plays it briefly and closes it. Arguments: a progress file, then
 * {@code INDEX:CLOSE:PATH} per file, CLOSE being when the player is closed: {@code open}
 * (right after open returned, while the demuxer may still be adding pads), {@code start}
 * (right after start), {@code play} (after a few frames, the end or an error) or
 * {@code loop} (as {@code play}, looping: the end queues the media again); or
 * {@code die}: the process ends there as an abort would (status 134), and {@code hang}: it
 * stops there for good, for the test's check that it notices both.
 *
 * <p>The progress file gets {@code begin INDEX} before a file and {@code end INDEX OUTCOME}
 * after it, each line flushed, so that the test can tell which file a dead or hung child was
 * on. Nothing else writes to it.
 */
final class CorruptMediaChild {
    /* Longest a file is played before it is closed anyway. */
    private static final long PLAY_MILLIS = 1500;

    private CorruptMediaChild() {}

    public static void main(String[] args) throws Exception {
        try (PrintStream progress = new PrintStream(new FileOutputStream(args[0], true), true,
                StandardCharsets.UTF_8)) {
            for (int i = 1; i < args.length; i++) {
                String[] f = args[i].split(":", 3);
                progress.print("begin " + f[0] + "\n");
                progress.flush();
                if (f[1].equals("die")) {
                    Runtime.getRuntime().halt(134);
                }
                if (f[1].equals("hang")) {
                    Thread.sleep(Long.MAX_VALUE);
                }
                String outcome = play(Paths.get(f[2]).toUri().toString(), f[1]);
                progress.print("end " + f[0] + " " + outcome + "\n");
                progress.flush();
            }
        }
        System.exit(0);
    }

    private static String play(String uri, String close) throws InterruptedException {
        CountDownLatch done = new CountDownLatch(1);
        CountDownLatch frames = new CountDownLatch(5);
        AtomicReference<String> outcome = new AtomicReference<>("played");
        AtomicLong frameCount = new AtomicLong();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(new PlayerListener() {
                @Override
                public void endOfStream() {
                    outcome.compareAndSet("played", "end");
                    done.countDown();
                }

                @Override
                public void error(String message) {
                    outcome.compareAndSet("played", "error");
                    done.countDown();
                }
            });
            player.useFrameOutput((pixels, format) -> {
                frameCount.incrementAndGet();
                frames.countDown();
            });
            player.setAudioSink(new AudioRecorder());
            player.setLooping(close.equals("loop"));
            try {
                player.open(uri);
            } catch (NativeMediaSystemException e) {
                return "refused";
            }
            if (close.equals("open")) {
                return "closed-after-open";
            }
            player.start();
            if (close.equals("start")) {
                return "closed-after-start";
            }
            long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(PLAY_MILLIS);
            while (done.getCount() > 0 && frames.getCount() > 0 && System.nanoTime() < deadline) {
                done.await(10, TimeUnit.MILLISECONDS);
            }
            return outcome.get() + "-" + frameCount.get() + "-frames";
        }
    }
}
