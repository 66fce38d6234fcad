package corvane.video.impl.gstreamer;

import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Opens a file whose demuxer fails at once, round after round, with every processor kept busy
 * meanwhile, and waits for its error each time. Arguments: the file, the number of rounds.
 * Prints "rounds N" when every round gave an error, or "no error in round R" and exits 1.
 */
public final class DroppedErrorChild {
    private DroppedErrorChild() {}

    public static void main(String[] args) throws Exception {
        String uri = Path.of(args[0]).toUri().toString();
        int rounds = Integer.parseInt(args[1]);
        AtomicBoolean done = new AtomicBoolean();
        int busy = Runtime.getRuntime().availableProcessors();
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
            CountDownLatch error = new CountDownLatch(1);
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(new PlayerListener() {
                    @Override
                    public void error(String message) {
                        error.countDown();
                    }
                });
                player.open(uri);
                player.start();
                if (!error.await(10, TimeUnit.SECONDS)) {
                    System.out.println("no error in round " + round);
                    System.exit(1);
                }
            }
        }
        done.set(true);
        System.out.println("rounds " + rounds);
    }
}
