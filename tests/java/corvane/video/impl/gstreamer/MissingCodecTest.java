package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.HiddenPlugins;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.player.Main;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicLong;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Media with a stream that no installed plugin decodes, played in child JVMs whose GStreamer
 * sees every installed plugin except the H.264 decoders.
 */
class MissingCodecTest {
    private static final Duration TIMEOUT = Duration.ofSeconds(120);

    /** Plays args[0] with an event log, a frame counter and a recording audio sink. */
    public static final class Child {
        public static void main(String[] args) throws Exception {
            EventLog log = new EventLog();
            AtomicLong frames = new AtomicLong();
            AudioRecorder audio = new AudioRecorder();
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.useFrameOutput((pixels, format) -> frames.incrementAndGet());
                player.setAudioSink(audio);
                player.open(args[0]);
                player.start();
                log.awaitCondition(events -> events.stream()
                        .anyMatch(e -> e.name.equals("endOfStream") || e.name.equals("error")),
                        Duration.ofSeconds(60));
                // A late event would come on the same loop; give it a moment to show.
                Thread.sleep(200);
            }
            long audioBytes = audio.offers().stream().mapToLong(b -> b.length).sum();
            Thread loop = null;
            for (EventLog.Event e : log.events()) {
                if (loop == null) {
                    loop = e.thread;
                }
                System.out.println("event " + e.name + (e.argument == null ? "" : ": " + e.argument)
                        + (e.thread == loop ? "" : " (on another thread: " + e.thread.getName() + ")"));
            }
            System.out.println("frames " + frames.get());
            System.out.println("audio bytes " + audioBytes + " at "
                    + (audio.opens().isEmpty() ? 0 : audio.opens().get(0).rate * audio.opens().get(0).bytesPerFrame)
                    + " bytes/s");
        }
    }

    private static List<String> lines(String text, String prefix) {
        return text.lines().filter(l -> l.startsWith(prefix)).collect(Collectors.toList());
    }

    @Test
    void videoWithoutADecoderGivesOneEventAndTheAudioPlaysToTheEnd(@TempDir Path dir) throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, HiddenPlugins.without(HiddenPlugins.H264_DECODERS, dir),
                TIMEOUT, Media.uri("h264-vorbis.mkv"));
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        List<String> missing = lines(r.out, "event missingCodec");
        assertEquals(1, missing.size(), r.toString());
        assertTrue(missing.get(0).matches("event missingCodec: H\\.264 \\(.*\\) decoder"), r.toString());
        assertTrue(lines(r.out, "event error").isEmpty(), r.toString());
        assertEquals(1, lines(r.out, "event endOfStream").size(), r.toString());
        // Every event on the player's own loop thread, the missing codec included.
        assertTrue(lines(r.out, "event").stream().noneMatch(l -> l.contains("on another thread")), r.toString());
        assertTrue(r.out.contains("\nframes 0\n"), r.toString());
        Matcher audio = Pattern.compile("audio bytes (\\d+) at (\\d+) bytes/s").matcher(r.out);
        assertTrue(audio.find(), r.toString());
        double seconds = Long.parseLong(audio.group(1)) / (double) Long.parseLong(audio.group(2));
        assertTrue(seconds >= 1.9 && seconds < 2.6, "audio covers " + seconds + " s\n" + r);
    }

    @Test
    void mediaWithNothingPlayableGivesOneErrorThatNamesTheCodec(@TempDir Path dir) throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, HiddenPlugins.without(HiddenPlugins.H264_DECODERS, dir),
                TIMEOUT, Media.uri("h264.mkv"));
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertEquals(1, lines(r.out, "event missingCodec: H.264").size(), r.toString());
        List<String> errors = lines(r.out, "event error");
        assertEquals(1, errors.size(), r.toString());
        assertTrue(errors.get(0).matches("event error: .*missing.*H\\.264 \\(.*\\) decoder.*"), r.toString());
        assertTrue(lines(r.out, "event endOfStream").isEmpty(), r.toString());
    }

    @Test
    void theSameMediaWithAllPluginsHasNoMissingCodec(@TempDir Path dir) throws Exception {
        ChildJvm.Result r = ChildJvm.run(Child.class, HiddenPlugins.without(java.util.Set.of(), dir), TIMEOUT,
                Media.uri("h264-vorbis.mkv"));
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(lines(r.out, "event missingCodec").isEmpty(), r.toString());
        assertTrue(r.out.contains("event endOfStream"), r.toString());
        Matcher frames = Pattern.compile("^frames (\\d+)$", Pattern.MULTILINE).matcher(r.out);
        assertTrue(frames.find() && Long.parseLong(frames.group(1)) >= 48, r.toString());
    }

    @Test
    void jnmPlayWarnsOnceAndPlaysWhatItCan(@TempDir Path dir) throws Exception {
        ChildJvm.Result r = ChildJvm.run(Main.class, HiddenPlugins.without(HiddenPlugins.H264_DECODERS, dir),
                TIMEOUT, "--headless", Media.file("h264-vorbis.mkv").toString());
        assertEquals(0, r.exitCode, r.toString());
        List<String> messages = lines(r.err, "jnm-play:");
        assertEquals(1, messages.size(), r.toString());
        assertTrue(messages.get(0).matches(
                "jnm-play: warning: cannot decode H\\.264 \\(.*\\) decoder \\(install gstreamer1\\.0-libav\\)"),
                r.toString());
        assertTrue(r.out.contains("frames rendered: 0\n"), r.toString());
        assertTrue(r.out.contains("  frame size: no video\n"), r.toString());
        assertTrue(r.out.contains("event: endOfStream"), r.toString());
    }

    @Test
    void jnmPlayFailsWhenNothingCanBePlayed(@TempDir Path dir) throws Exception {
        Map<String, String> env = HiddenPlugins.without(HiddenPlugins.H264_DECODERS, dir);
        ChildJvm.Result r = ChildJvm.run(Main.class, env, TIMEOUT, "--headless", Media.file("h264.mkv").toString());
        assertEquals(1, r.exitCode, r.toString());
        List<String> messages = lines(r.err, "jnm-play:");
        assertEquals(2, messages.size(), r.toString());
        assertTrue(messages.get(0).startsWith("jnm-play: warning: cannot decode H.264 ("), r.toString());
        assertTrue(messages.get(0).endsWith(" (install gstreamer1.0-libav)"), r.toString());
        assertTrue(messages.get(1).startsWith("jnm-play: cannot play " + Media.uri("h264.mkv") + ": "), r.toString());
        assertTrue(messages.get(1).matches(".*H\\.264 \\(.*\\) decoder.*"), r.toString());
    }
}
