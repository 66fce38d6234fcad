package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import javax.imageio.ImageIO;

/**
 * Writes one frame of a media to a PNG file without playing it: the player prerolls paused,
 * seeks (still paused) to the chosen time, and the frame it then shows is written.
 */
final class Snapshot {
    /* Bounds on each wait; a local file takes a fraction of a second for each. */
    private static final long OPEN_WAIT_S = 30;
    private static final long SEEK_WAIT_S = 20;
    private static final long DURATION_WAIT_MS = 2000;

    private final Object lock = new Object();
    private BufferedImage image;
    private long frames;

    private Snapshot() {}

    /** Takes the snapshot that the options ask for; returns the exit status. */
    static int take(Options options, String uri, Console console) throws InterruptedException {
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
        return new Snapshot().take(file, options.at, uri, console);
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

    private int take(Path file, Double atSeconds, String uri, Console console) throws InterruptedException {
        try (Session session = new Session(uri, console)) {
            session.useFrames(this::frame);
            session.useAudio(new CountingAudioSink());
            if (!session.begin(false) || !awaitFrames(session, 1, OPEN_WAIT_S)) {
                return Main.fail(console, uri, session.error() != null ? session.error() : "no video frame was shown");
            }
            long duration = awaitDuration(session);
            long target = atSeconds != null ? Math.round(atSeconds * 1e9) : duration > 0 ? duration / 2 : 0;
            boolean pastEnd = duration > 0 && target >= duration;
            if (pastEnd) {
                // The last frame starts a little before the end; GStreamer shows it for a
                // seek to just before the end.
                target = Math.max(0, duration - TimeUnit.MILLISECONDS.toNanos(100));
            }
            if (target > 0) {
                long before = frameCount();
                session.seek(target, true);
                if (!awaitFrames(session, before + 1, SEEK_WAIT_S)) {
                    return Main.fail(console, uri, session.error() != null ? session.error()
                            : "no frame was shown after seeking to " + Time.format(target));
                }
            }
            long position = session.position();
            BufferedImage shot;
            synchronized (lock) {
                shot = image;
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
                    + Time.format(position >= 0 ? position : target)
                    + (pastEnd ? ", the last frame: the media ends before --at" : "") + ")");
            return 0;
        }
    }

    /* On the streaming thread: a paused player delivers only the frames it prerolls. */
    private void frame(byte[] pixels, VideoFormat format) {
        BufferedImage copy = Frames.copy(pixels, format);
        synchronized (lock) {
            image = copy;
            frames++;
            lock.notifyAll();
        }
    }

    private long frameCount() {
        synchronized (lock) {
            return frames;
        }
    }

    private boolean awaitFrames(Session session, long count, long seconds) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        synchronized (lock) {
            while (frames < count) {
                long left = deadline - System.nanoTime();
                if (left <= 0 || session.error() != null || session.reachedEnd()) {
                    return frames >= count;
                }
                lock.wait(Math.max(1, Math.min(100, left / 1_000_000)));
            }
            return true;
        }
    }

    /* Some containers report the duration only a moment after the first frame. */
    private static long awaitDuration(Session session) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(DURATION_WAIT_MS);
        long d;
        while ((d = session.duration()) <= 0 && System.nanoTime() < deadline) {
            Thread.sleep(10);
        }
        return d;
    }
}
