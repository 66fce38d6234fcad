package corvane.video.player;

import corvane.video.impl.gstreamer.FrameGrabber;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import javax.imageio.ImageIO;
import tev.media.NativeMediaSystemException;

/**
 * Writes one frame of a media to a PNG file without playing it: the library's frame grabber
 * decodes from the key frame before the chosen time up to it, with no audio and not in real
 * time.
 */
final class Snapshot {
    private Snapshot() {}

    /** Takes the snapshot that the options ask for; returns the exit status. */
    static int take(Options options, String uri, Console console) {
        Path file;
        try {
            file = Paths.get(options.snapshot);
        } catch (java.nio.file.InvalidPathException e) {
            console.message("jnm-play: cannot write snapshot " + options.snapshot + ": not a path");
            return 1;
        }
        String problem = unwritable(file);
        if (problem != null) {
            console.message("jnm-play: cannot write snapshot " + file + ": " + problem);
            return 1;
        }
        BufferedImage shot;
        long target;
        boolean pastEnd;
        try (FrameGrabber grabber = new FrameGrabber(uri)) {
            long duration = grabber.getDuration();
            target = options.at != null ? Math.round(options.at * 1e9) : duration > 0 ? duration / 2 : 0;
            // The grabber gives the last frame for a time at or past the end.
            pastEnd = duration > 0 && target >= duration;
            shot = grabber.grab(target);
        } catch (NativeMediaSystemException e) {
            return Main.fail(console, uri, e.getMessage());
        }
        try {
            if (!ImageIO.write(shot, "png", file.toFile())) {
                throw new IOException("no PNG writer");
            }
        } catch (IOException e) {
            console.message("jnm-play: could not write snapshot " + file + ": " + e.getMessage());
            return 1;
        }
        console.line("snapshot: " + file + " (" + shot.getWidth() + "x" + shot.getHeight() + ", frame at "
                + (pastEnd ? "the end: the media ends before --at" : Time.format(target)) + ")");
        return 0;
    }

    /** Why {@code file} cannot be written, or null when it can (checked before any media work). */
    static String unwritable(Path file) {
        Path absolute = file.toAbsolutePath();
        if (Files.isDirectory(absolute)) {
            return "it is a directory";
        }
        if (Files.exists(absolute)) {
            return Files.isWritable(absolute) ? null : "the file is not writable";
        }
        Path dir = absolute.getParent();
        if (dir == null || !Files.isDirectory(dir)) {
            return "no such directory " + dir;
        }
        return Files.isWritable(dir) ? null : "the directory " + dir + " is not writable";
    }
}
