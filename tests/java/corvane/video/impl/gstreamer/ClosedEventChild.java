package corvane.video.impl.gstreamer;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Closes a playing player from the application thread, round after round, at a few moments
 * after its start, and checks that the last state change each listener heard was to CLOSED.
 * Arguments: the URI, the number of rounds. Prints "rounds N" when every round did, or the
 * states of the first that did not and exits 1.
 */
public final class ClosedEventChild {
    private ClosedEventChild() {}

    public static void main(String[] args) throws Exception {
        String uri = args[0];
        int rounds = Integer.parseInt(args[1]);
        for (int round = 0; round < rounds; round++) {
            List<String> states = Collections.synchronizedList(new ArrayList<>());
            CountDownLatch started = new CountDownLatch(1);
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.addListener(new PlayerListener() {
                @Override
                public void stateChanged(PlayerState from, PlayerState to) {
                    states.add(from + ">" + to);
                }

                @Override
                public void started() {
                    started.countDown();
                }
            });
            player.setAudioSink(new AudioRecorder());
            // Ticks keep waking the loop thread, as they do in any application.
            player.setPositionInterval(50);
            player.open(uri);
            player.start();
            if (!started.await(20, TimeUnit.SECONDS)) {
                System.out.println("round " + round + ": never started: " + states);
                System.exit(1);
            }
            Thread.sleep(round % 5 * 30);
            player.close();
            String last = states.isEmpty() ? "none" : states.get(states.size() - 1);
            if (!last.endsWith(">CLOSED")) {
                System.out.println("round " + round + ": " + states);
                System.exit(1);
            }
        }
        System.out.println("rounds " + rounds);
    }
}
