package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import corvane.video.impl.gstreamer.testing.GstLaunch;
import corvane.video.impl.gstreamer.testing.IndexClip;
import java.awt.image.BufferedImage;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The grabber decodes on every processor (libav's frame-threaded decoder, a thread per usable
 * processor) and still lands on the exact frame: a VP8 clip with sound whose frames tell their
 * index by their grey level, with key frames 30 frames apart, so that each grab decodes a run
 * of frames from a key frame on several threads at once.
 */
class FrameGrabberDecoderTest {
    private static final long FRAME = 40_000_000L; // 25 frames per second
    private static final int FRAMES = 100;

    @TempDir
    static Path dir;
    static String clip;

    @BeforeAll
    static void clips() throws Exception {
        Path index = IndexClip.create(dir, FRAMES);
        Path webm = dir.resolve("index-av.webm");
        GstLaunch.make(webm, "filesrc location=" + index + " ! matroskademux ! videoconvert"
                + " ! vp8enc deadline=1 keyframe-max-dist=30 target-bitrate=2000000 ! queue ! mux."
                + " audiotestsrc num-buffers=175 samplesperbuffer=1000 ! audio/x-raw,rate=44100,channels=2"
                + " ! audioconvert ! vorbisenc ! queue ! mux. webmmux name=mux ! filesink location=" + webm);
        clip = webm.toUri().toString();
    }

    private static int indexOf(BufferedImage image) {
        int g = (image.getRGB(image.getWidth() / 2, image.getHeight() / 2) >> 8) & 0xff;
        return IndexClip.index(g);
    }

    @ParameterizedTest(name = "frame {0}")
    @CsvSource({"0", "1", "29", "30", "47", "59", "61", "88", "99"})
    void aThreadedGrabLandsOnTheFrameAtThePosition(int frame) throws Exception {
        assumeTrue(Runtime.getRuntime().availableProcessors() > 1, "one processor: nothing to thread on");
        try (FrameGrabber grabber = new FrameGrabber(clip)) {
            String decoder = grabber.videoDecoder();
            assertNotNull(decoder, "no video decoder recorded");
            assertTrue(decoder.startsWith("avdec_vp8 max-threads="), decoder);
            assertTrue(Integer.parseInt(decoder.substring(decoder.indexOf('=') + 1)) > 1, decoder);
            // The middle of the frame's display time, then back to an earlier frame in the same instance.
            assertEquals(frame % IndexClip.LEVELS, indexOf(grabber.grab(frame * FRAME + FRAME / 2)), "at frame " + frame);
            int back = Math.max(0, frame - 17);
            assertEquals(back % IndexClip.LEVELS, indexOf(grabber.grab(back * FRAME)), "back at frame " + back);
        }
    }
}
