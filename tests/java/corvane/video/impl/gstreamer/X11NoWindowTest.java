package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.XServer;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * With no video output chosen, playing video opens no window on the display: the video is
 * decoded and dropped, and the audio plays all the same. The same watch sees the window that
 * GStreamer's own video sink opens for the same clip.
 */
class X11NoWindowTest {
    private static XServer x;

    @BeforeAll
    static void startX() throws Exception {
        x = XServer.start();
    }

    @AfterAll
    static void stopX() {
        if (x != null) {
            x.close();
        }
    }

    /**
     * Plays args[0] to its end with no video output chosen (audio into a recording sink);
     * prints what it heard and how much audio arrived.
     */
    static final class Child {
        public static void main(String[] args) throws Exception {
            CountDownLatch end = new CountDownLatch(1);
            AudioRecorder sink = new AudioRecorder();
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.setAudioSink(sink);
                player.addListener(new PlayerListener() {
                    @Override
                    public void started() {
                        System.out.println("started");
                    }

                    @Override
                    public void endOfStream() {
                        end.countDown();
                    }

                    @Override
                    public void error(String message) {
                        System.out.println("error " + message);
                        end.countDown();
                    }
                });
                player.open(args[0]);
                player.start();
                System.out.println(end.await(60, TimeUnit.SECONDS) ? "ended" : "timed out");
                AudioRecorder.Open open = sink.opens().get(0);
                System.out.printf("audio %.2f s%n",
                        sink.offeredStream().length / (double) (open.rate * open.bytesPerFrame));
            }
        }
    }

    @Test
    void noOutputChosenOpensNoWindow() throws Exception {
        XServer.TopLevelWatch control = x.watchTopLevels();
        assertNotNull(control, "xev is needed to watch for windows");
        ProcessBuilder pb = new ProcessBuilder("gst-launch-1.0", "-q", "playbin", "uri=" + Media.uri("redball.mkv"),
                "video-sink=ximagesink", "audio-sink=fakesink").redirectErrorStream(true);
        pb.environment().put("DISPLAY", x.display());
        Process gst = pb.start();
        gst.getOutputStream().close();
        // Until its window is made; then stop it.
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (control.windows().stream().noneMatch(w -> w.startsWith("320x240+")) && System.nanoTime() < deadline) {
            Thread.sleep(50);
        }
        gst.destroy();
        assertTrue(gst.waitFor(10, TimeUnit.SECONDS));
        List<String> sinkWindows = control.stop();
        assertTrue(sinkWindows.stream().anyMatch(w -> w.startsWith("320x240+")),
                "the watch did not see GStreamer's own window: " + sinkWindows);

        XServer.TopLevelWatch watch = x.watchTopLevels();
        ChildJvm.Result r = ChildJvm.run(Child.class, Map.of("DISPLAY", x.display()), Duration.ofSeconds(90),
                Media.uri("sample.mkv"));
        List<String> created = watch.stop();
        assertFalse(r.timedOut, r.toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertTrue(r.out.contains("started\n") && r.out.contains("ended\n"), r.toString());
        assertFalse(r.out.contains("error "), r.toString());
        // The sample's 3 s of sound all reached the audio sink.
        java.util.regex.Matcher audio = java.util.regex.Pattern.compile("audio (\\d+\\.\\d+) s").matcher(r.out);
        assertTrue(audio.find(), r.toString());
        assertEquals(3.0, Double.parseDouble(audio.group(1)), 0.1, r.toString());
        assertEquals(List.of(), created, "windows created while the player played:\n" + r);
    }
}
