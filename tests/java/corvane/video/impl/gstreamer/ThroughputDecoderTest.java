package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.GstLaunch;
import corvane.video.impl.gstreamer.testing.Media;
import java.lang.reflect.Field;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The decoder a player chooses: in the every-frame mode, where frames come as fast as they
 * decode, one that decodes on several threads, with a thread per processor; on the clock,
 * GStreamer's own choice, also after an every-frame player made its choice in the same
 * process. The clips have audio and video.
 */
class ThroughputDecoderTest {
    private static final Duration WAIT = Duration.ofSeconds(60);
    private static final long FRAME = 40_000_000L; // 25 frames per second

    /** The native handle the player keeps (read, not taken: the player still owns it). */
    private static ByteBuffer handle(GstMediaDecodingPlayer player) throws ReflectiveOperationException {
        Field f = GstMediaDecodingPlayer.class.getDeclaredField("handle");
        f.setAccessible(true);
        return (ByteBuffer) f.get(player);
    }

    /** Plays {@code uri} to its end; returns the player's video decoder and the frame times. */
    private static String play(String uri, FrameMode mode, String output, List<Long> times,
            List<byte[]> firstFrame) throws Exception {
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            if (mode != null) {
                player.setFrameMode(mode);
            }
            if (output.equals("bytes")) {
                player.useFrameOutput(new FrameListener() {
                    @Override
                    public void frame(byte[] pixels, VideoFormat f) {}

                    @Override
                    public void frame(byte[] pixels, VideoFormat f, long presentationNanos) {
                        if (firstFrame != null && firstFrame.isEmpty()) {
                            firstFrame.add(pixels.clone());
                        }
                        times.add(presentationNanos);
                    }
                });
            } else if (output.equals("direct")) {
                player.useDirectFrameOutput(f -> times.add(f.presentationNanos()), DirectFrameFormat.NATIVE);
            }
            EventLog log = new EventLog();
            player.addListener(log);
            player.open(uri);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(0, log.count("error"), log.toString());
            return FrameOutput.videoDecoder(handle(player));
        }
    }

    /** How many processors this process may run on: its affinity mask, as the kernel tells it. */
    private static int allowedProcessors() throws java.io.IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("Cpus_allowed_list:")) {
                int count = 0;
                for (String range : line.substring(line.indexOf(':') + 1).trim().split(",")) {
                    String[] ends = range.split("-");
                    count += ends.length == 1 ? 1 : Integer.parseInt(ends[1]) - Integer.parseInt(ends[0]) + 1;
                }
                return count;
            }
        }
        throw new IllegalStateException("no Cpus_allowed_list in /proc/self/status");
    }

    /** The thread setting in a description such as "avdec_vp8 max-threads=4", or -1 without one. */
    private static int threads(String decoder) {
        int eq = decoder.lastIndexOf('=');
        return eq < 0 ? -1 : Integer.parseInt(decoder.substring(eq + 1));
    }

    @ParameterizedTest(name = "{0}, {1} output: {2}")
    @CsvSource({
        "av.webm, bytes,  avdec_vp8",
        "av.webm, direct, avdec_vp8",
        "av.mp4,  bytes,  avdec_h264",
    })
    void everyFramePlayerDecodesOnEveryProcessor(String clip, String output, String decoder) throws Exception {
        assumeTrue(Runtime.getRuntime().availableProcessors() > 1, "one processor: nothing to thread on");
        List<Long> times = new CopyOnWriteArrayList<>();
        String chosen = play(Media.uri(clip), FrameMode.EVERY_FRAME, output, times, null);
        assertNotNull(chosen, "no video decoder recorded");
        assertEquals(decoder, chosen.split(" ")[0], chosen);
        // libav's "0" means as many threads as the machine has online, not those the process may use.
        assertTrue(threads(chosen) > 1, chosen);
        assertEquals(allowedProcessors(), threads(chosen), chosen);
        // Decoding several frames at once loses and reorders none.
        assertEquals(50, times.size(), times.toString());
        for (int i = 0; i < times.size(); i++) {
            assertEquals(i * FRAME, times.get(i) - times.get(0), times.toString());
        }
    }

    /**
     * On the clock the speed buys nothing: GStreamer's own choice stays, also in a process where
     * an every-frame player has just chosen otherwise (no rank changed for the whole process).
     */
    @Test
    void clockedPlayerKeepsGStreamersChoiceBesideAnEveryFramePlayer() throws Exception {
        List<Long> times = new CopyOnWriteArrayList<>();
        String fast = play(Media.uri("av.webm"), FrameMode.EVERY_FRAME, "bytes", times, null);
        assertTrue(fast.startsWith("avdec_vp8 "), fast);
        for (FrameMode mode : new FrameMode[] {null, FrameMode.CLOCKED}) {
            times.clear();
            String clocked = play(Media.uri("av.webm"), mode, "bytes", times, null);
            assertNotNull(clocked);
            assertEquals("vp8dec", clocked.split(" ")[0], clocked);
            assertEquals(50, times.size());
        }
        times.clear();
        // libav's decoder, with no more frame threads than the processors the process may use
        // (the count the every-frame player gets), not libav's own count of the whole machine's.
        String h264 = play(Media.uri("av.mp4"), FrameMode.CLOCKED, "direct", times, null);
        assertEquals("avdec_h264 max-threads=" + threads(fast), h264);
        // So does the decoder of a player with no frame output (its video decoded and dropped).
        String none = play(Media.uri("av.mp4"), null, "none", times, null);
        assertEquals("avdec_h264 max-threads=" + allowedProcessors(), none);
    }

    /** The frames of the threaded decoder show the picture: a solid colour, frame after frame. */
    @Test
    void everyFrameDecoderShowsTheRightPixels(@TempDir Path dir) throws Exception {
        Path clip = dir.resolve("solid.webm");
        GstLaunch.make(clip, "videotestsrc pattern=solid-color foreground-color=0xff3070c0 num-buffers=40"
                + " ! video/x-raw,width=320,height=240,framerate=25/1 ! vp8enc deadline=1 ! queue ! mux."
                + " audiotestsrc num-buffers=70 samplesperbuffer=1000 ! audio/x-raw,rate=44100,channels=2"
                + " ! audioconvert ! vorbisenc ! queue ! mux. webmmux name=mux ! filesink location=" + clip);
        assertTrue(Files.size(clip) > 0);
        List<Long> times = new CopyOnWriteArrayList<>();
        List<byte[]> first = new ArrayList<>();
        String chosen = play(clip.toUri().toString(), FrameMode.EVERY_FRAME, "bytes", times, first);
        assertTrue(chosen.startsWith("avdec_vp8"), chosen);
        assertEquals(40, times.size());
        byte[] abgr = first.get(0);
        for (int[] xy : new int[][] {{0, 0}, {160, 120}, {319, 239}}) {
            int i = 4 * (xy[1] * 320 + xy[0]);
            int r = abgr[i + 3] & 0xff;
            int g = abgr[i + 2] & 0xff;
            int b = abgr[i + 1] & 0xff;
            assertTrue(Math.abs(r - 0x30) <= 8 && Math.abs(g - 0x70) <= 8 && Math.abs(b - 0xc0) <= 8,
                    String.format("pixel %d,%d is %02x%02x%02x, not 3070c0", xy[0], xy[1], r, g, b));
        }
    }
}
