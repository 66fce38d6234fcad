package corvane.video.impl.gstreamer;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Plays a file that fails, round after round, and checks that each round's error names the
 * cause. Arguments: the URI, a text the error's message must contain, the number of rounds.
 * Prints "rounds N" when every round's did, or the first message that did not and exits 1.
 */
public final class ErrorTextChild {
    private ErrorTextChild() {}

    public static void main(String[] args) throws Exception {
        String uri = args[0];
        String expected = args[1];
        int rounds = Integer.parseInt(args[2]);
        for (int round = 0; round < rounds; round++) {
            CountDownLatch failed = new CountDownLatch(1);
            AtomicReference<String> message = new AtomicReference<>();
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(new PlayerListener() {
                    @Override
                    public void error(PlayerError error) {
                        message.set(error.message());
                        failed.countDown();
                    }
                });
                player.setAudioSink(new AudioRecorder());
                player.open(uri);
                player.start();
                if (!failed.await(20, TimeUnit.SECONDS)) {
                    System.out.println("round " + round + ": no error");
                    System.exit(1);
                }
            }
            if (!message.get().contains(expected)) {
                System.out.println("round " + round + ": " + message.get());
                System.exit(1);
            }
        }
        System.out.println("rounds " + rounds);
    }
}
