package corvane.video.impl.gstreamer;

import java.util.List;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Asks a player for its tracks without pause, on two threads of its own, while the player is
 * closed or switches to the next media under it, round after round. Arguments: the URI (media
 * with several streams), the number of rounds. Prints "queries N" and exits 0 when every round
 * ended; a track query that reads what the pipeline freed aborts or crashes the JVM instead.
 */
public final class TrackQueryRaceChild {
    private TrackQueryRaceChild() {}

    public static void main(String[] args) throws Exception {
        String uri = args[0];
        int rounds = Integer.parseInt(args[1]);
        AtomicLong queries = new AtomicLong();
        for (int round = 0; round < rounds; round++) {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            AtomicBoolean done = new AtomicBoolean();
            Thread[] askers = new Thread[2];
            for (int i = 0; i < askers.length; i++) {
                askers[i] = new Thread(() -> {
                    while (!done.get()) {
                        List<TrackInfo> tracks = player.getTracks();
                        if (tracks == null) {
                            throw new AssertionError("no track list");
                        }
                        queries.incrementAndGet();
                    }
                }, "asker-" + i);
            }
            player.open(uri);
            for (Thread t : askers) {
                t.start();
            }
            player.start();
            ThreadLocalRandom random = ThreadLocalRandom.current();
            if (round % 2 == 1) {
                // The next media: playbin goes down to READY and up again under the queries.
                player.setNext(uri);
                player.seek(1_900_000_000L);
            }
            Thread.sleep(random.nextInt(5, 400));
            player.close();
            done.set(true);
            for (Thread t : askers) {
                t.join();
            }
        }
        System.out.println("queries " + queries.get());
    }
}
