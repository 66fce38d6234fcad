package corvane.video.impl.gstreamer;

import corvane.video.impl.gstreamer.testing.FrameRecorder;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Plays a clip round after round, with every processor kept busy twice over, and stops it from
 * a frame callback while it plays; each stop must land at the start and stay there. Arguments:
 * the URI, the number of rounds. Prints "rounds N" when every stop did, or what one did instead
 * and exits 1.
 */
public final class StopFromCallbackChild {
    private StopFromCallbackChild() {}

    public static void main(String[] args) throws Exception {
        String uri = args[0];
        int rounds = Integer.parseInt(args[1]);
        AtomicBoolean done = new AtomicBoolean();
        int busy = 2 * Runtime.getRuntime().availableProcessors();
        for (int i = 0; i < busy; i++) {
            Thread t = new Thread(() -> {
                long x = 0;
                while (!done.get()) {
                    x += System.nanoTime() % 7;
                }
                if (x == 42) {
                    System.out.print("");
                }
            }, "busy-" + i);
            t.setDaemon(true);
            t.start();
        }
        for (int round = 0; round < rounds; round++) {
            CountDownLatch landed = new CountDownLatch(1);
            AtomicLong landing = new AtomicLong(Long.MIN_VALUE);
            AtomicBoolean stopped = new AtomicBoolean();
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                FrameRecorder frames = new FrameRecorder();
                frames.onFrame(() -> {
                    if (frames.frames() >= 3 && player.getState() == PlayerState.PLAYING
                            && stopped.compareAndSet(false, true)) {
                        player.stop();
                    }
                });
                player.addListener(new PlayerListener() {
                    @Override
                    public void seekDone(long positionNanos) {
                        landing.set(positionNanos);
                        landed.countDown();
                    }
                });
                player.useFrameOutput(frames);
                player.setAudioSink(new AudioRecorder());
                player.open(uri);
                player.start();
                if (!landed.await(20, TimeUnit.SECONDS)) {
                    System.out.println("round " + round + ": the stop never landed (stopped: " + stopped.get()
                            + ", state " + player.getState() + ")");
                    System.exit(1);
                }
                Thread.sleep(100);
                long position = player.getPosition();
                if (landing.get() != 0 || position != 0 || player.getState() != PlayerState.PAUSED) {
                    System.out.println("round " + round + ": the stop landed at " + landing.get() + " ns, then "
                            + player.getState() + " at " + position + " ns");
                    System.exit(1);
                }
            }
        }
        done.set(true);
        System.out.println("rounds " + rounds);
    }
}
