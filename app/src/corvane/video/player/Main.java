package corvane.video.player;

import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import corvane.video.impl.gstreamer.PlayerListener;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;

/** Plays a file or URI to the end and prints the events the player reported. */
public final class Main {
    private Main() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: jnm-play FILE-OR-URI");
            System.exit(2);
        }
        String uri = args[0].contains("://") ? args[0] : Paths.get(args[0]).toAbsolutePath().toUri().toString();
        if (uri.startsWith("file:") && !Files.exists(Paths.get(java.net.URI.create(uri)))) {
            System.err.println("no such file: " + args[0]);
            System.exit(1);
        }
        CountDownLatch done = new CountDownLatch(1);
        AtomicReference<String> failure = new AtomicReference<>();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(new PlayerListener() {
                @Override
                public void opened() {
                    System.out.println("event: opened");
                }

                @Override
                public void started() {
                    System.out.println("event: started");
                }

                @Override
                public void endOfStream() {
                    System.out.println("event: endOfStream");
                    done.countDown();
                }

                @Override
                public void error(String message) {
                    System.out.println("event: error(" + message + ")");
                    failure.compareAndSet(null, message);
                    done.countDown();
                }

                @Override
                public void durationAvailable(long durationNanos) {
                    System.out.printf("event: durationAvailable(%.3f s)%n", durationNanos / 1e9);
                }
            });
            player.open(uri);
            player.start();
            if (!done.await(10, TimeUnit.MINUTES)) {
                failure.set("timed out");
            }
            System.out.printf("position at end: %.3f s, duration: %.3f s%n",
                    player.getPosition() / 1e9, player.getDuration() / 1e9);
        }
        if (failure.get() != null) {
            System.err.println("playback failed: " + failure.get() + " (" + uri + ")");
            System.exit(1);
        }
    }
}
