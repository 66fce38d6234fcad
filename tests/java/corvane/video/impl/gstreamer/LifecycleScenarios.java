package corvane.video.impl.gstreamer;

import corvane.video.impl.gstreamer.testing.EventLog;
import java.time.Duration;
import tev.media.NativeMediaSystemException;

/** Programs that PlayerLifecycleTest runs in child JVMs. */
final class LifecycleScenarios {
    private LifecycleScenarios() {}

    /** Opens a URI and prints what open did: "opened", or "threw: <class>: <message>". */
    static final class OpenOnly {
        public static void main(String[] args) throws Exception {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                try {
                    player.open(args[0]);
                    System.out.println("opened");
                } catch (NativeMediaSystemException e) {
                    System.out.println("threw: " + e.getClass().getName() + ": " + e.getMessage());
                }
            }
        }
    }

    /**
     * Plays a clip to the end with frame output (so a GStreamer streaming thread gets attached
     * to the JVM), closes, and returns from main, printing the wall-clock time it returns at.
     */
    static final class PlayAndReturn {
        public static void main(String[] args) throws Exception {
            EventLog log = new EventLog();
            int[] frames = new int[1];
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput((pixels, format) -> frames[0]++);
                player.open(args[0]);
                player.start();
                if (!log.await("endOfStream", Duration.ofSeconds(20))) {
                    System.out.println("no end of stream: " + log);
                }
            }
            System.out.println("frames " + frames[0]);
            System.out.println("main returns at " + System.currentTimeMillis());
        }
    }
}
