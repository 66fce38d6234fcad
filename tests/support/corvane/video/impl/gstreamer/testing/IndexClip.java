package corvane.video.impl.gstreamer.testing;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A video-only clip whose frames tell their index by their grey level, stored uncompressed
 * (I420 in Matroska), so that every decoded pixel is exact: frame {@code i} has luma
 * {@code 16 + STEP * (i % LEVELS)} and neutral chroma. {@link #index} reads the index back
 * from a BGRx/ABGR pixel.
 */
public final class IndexClip {
    public static final int WIDTH = 64;
    public static final int HEIGHT = 48;
    public static final int FPS = 25;
    /** Grey levels between frames: far apart, so that colour conversion cannot blur them. */
    public static final int STEP = 8;
    public static final int LEVELS = 26;

    private IndexClip() {}

    /** Writes a clip of {@code frames} frames (at {@link #FPS}) into {@code dir}. */
    public static Path create(Path dir, int frames) throws IOException, InterruptedException {
        Path out = dir.resolve("index-" + frames + ".mkv");
        if (Files.isRegularFile(out)) {
            return out;
        }
        Path raw = dir.resolve("index-" + frames + ".i420");
        int luma = WIDTH * HEIGHT;
        int chroma = (WIDTH / 2) * (HEIGHT / 2);
        byte[] frame = new byte[luma + 2 * chroma];
        try (OutputStream os = Files.newOutputStream(raw)) {
            for (int i = 0; i < frames; i++) {
                java.util.Arrays.fill(frame, 0, luma, (byte) (16 + STEP * (i % LEVELS)));
                java.util.Arrays.fill(frame, luma, frame.length, (byte) 128);
                os.write(frame);
            }
        }
        GstLaunch.make(out, "filesrc", "location=" + raw, "!", "rawvideoparse", "format=i420", "width=" + WIDTH,
                "height=" + HEIGHT, "framerate=" + FPS + "/1", "!", "matroskamux", "!", "filesink",
                "location=" + out);
        Files.deleteIfExists(raw);
        return out;
    }

    /** The frame index (modulo {@link #LEVELS}) that an RGB grey value stands for. */
    public static int index(int grey) {
        // Limited-range luma to full-range RGB: (y - 16) * 255 / 219.
        double y = grey * 219.0 / 255.0;
        return (int) Math.round(y / STEP) % LEVELS;
    }
}
