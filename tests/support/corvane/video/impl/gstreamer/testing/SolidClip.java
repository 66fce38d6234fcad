package corvane.video.impl.gstreamer.testing;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/** A video-only clip of one solid colour, made with GStreamer's own test source and encoder. */
public final class SolidClip {
    public static final int WIDTH = 320;
    public static final int HEIGHT = 240;

    private SolidClip() {}

    /**
     * Writes {@code seconds} of {@code rgb} (0xRRGGBB) at 10 frames per second, Theora in
     * Matroska, to {@code dir} and returns the file.
     */
    public static Path create(Path dir, int rgb, int seconds) throws IOException, InterruptedException {
        Path file = dir.resolve(String.format("solid-%06x-%ds.mkv", rgb, seconds));
        if (Files.isRegularFile(file)) {
            return file;
        }
        ProcessBuilder pb = new ProcessBuilder("gst-launch-1.0", "-q",
                "videotestsrc", "pattern=solid-color", String.format("foreground-color=0xff%06x", rgb),
                "num-buffers=" + (seconds * 10), "!",
                "video/x-raw,width=" + WIDTH + ",height=" + HEIGHT + ",framerate=10/1", "!",
                "theoraenc", "!", "matroskamux", "!", "filesink", "location=" + file)
                .redirectErrorStream(true);
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0 || !Files.isRegularFile(file)) {
            p.destroyForcibly();
            throw new IOException("could not make " + file + ":\n" + out);
        }
        return file;
    }
}
