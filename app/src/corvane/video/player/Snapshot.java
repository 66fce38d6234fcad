package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import javax.imageio.ImageIO;

/** Keeps the first frame shown at or after a chosen time (by default the middle). */
final class Snapshot {
    private final Double atSeconds;
    private BufferedImage image;
    private long imagePosition = -1;
    private byte[] last;
    private VideoFormat lastFormat;
    private long lastPosition = -1;

    Snapshot(Double atSeconds) {
        this.atSeconds = atSeconds;
    }

    /** Called for every frame with the player's position and duration (-1 when unknown). */
    synchronized void offer(byte[] pixels, VideoFormat format, long position, long duration) {
        if (image != null) {
            return;
        }
        long target = atSeconds != null ? (long) (atSeconds * 1e9) : duration > 0 ? duration / 2 : -1;
        if (target >= 0 && position >= target) {
            image = Frames.copy(pixels, format);
            imagePosition = position;
            last = null;
            return;
        }
        // Keep the latest frame in case the media ends before the target time.
        if (last == null || last.length != pixels.length) {
            last = new byte[pixels.length];
        }
        System.arraycopy(pixels, 0, last, 0, pixels.length);
        lastFormat = format;
        lastPosition = position;
    }

    /** Writes the kept frame to {@code file} and prints where; returns the exit status. */
    int writeAndReport(String file, java.io.PrintStream out, String label) {
        try {
            out.println(label + write(file));
            return 0;
        } catch (IOException e) {
            System.err.println("jnm-play: could not write snapshot " + file + ": " + e.getMessage());
            return 1;
        }
    }

    /** Writes the kept frame; returns a line for the summary, or throws when there is none. */
    synchronized String write(String file) throws IOException {
        boolean fallback = false;
        if (image == null && last != null) {
            image = Frames.copy(last, lastFormat);
            imagePosition = lastPosition;
            fallback = true;
        }
        if (image == null) {
            throw new IOException("no video frame was shown");
        }
        if (!ImageIO.write(image, "png", new File(file))) {
            throw new IOException("no PNG writer");
        }
        return file + " (" + image.getWidth() + "x" + image.getHeight() + ", frame at "
                + Time.format(imagePosition) + (fallback ? ", the last frame: the media ended before --at" : "")
                + ")";
    }
}
