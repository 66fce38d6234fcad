package corvane.video.impl.gstreamer.testing;

import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.VideoFormat;
import java.time.Duration;
import java.util.ArrayList;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Map;

/**
 * A frame listener that counts frames and keeps, for checking, a copy of the last one, the
 * formats seen and the distinct arrays it was handed.
 */
public final class FrameRecorder implements FrameListener {
    private int frames;
    private byte[] last;
    private byte[] lastArray;
    private VideoFormat lastFormat;
    private Thread lastThread;
    private final List<VideoFormat> formats = new ArrayList<>();
    private final Map<byte[], Boolean> arrays = new IdentityHashMap<>();
    private volatile Runnable onFrame;

    @Override
    public synchronized void frame(byte[] pixels, VideoFormat format) {
        frames++;
        last = pixels.clone();
        lastArray = pixels;
        if (!format.equals(lastFormat)) {
            formats.add(format);
        }
        lastFormat = format;
        lastThread = Thread.currentThread();
        arrays.put(pixels, Boolean.TRUE);
        notifyAll();
        Runnable r = onFrame;
        if (r != null) {
            r.run();
        }
    }

    /** Runs {@code action} on the streaming thread after each frame has been recorded. */
    public void onFrame(Runnable action) {
        onFrame = action;
    }

    public synchronized int frames() {
        return frames;
    }

    /** A copy of the last frame, or null. */
    public synchronized byte[] last() {
        return last;
    }

    /** The array itself that the last frame arrived in, or null. */
    public synchronized byte[] lastArray() {
        return lastArray;
    }

    public synchronized VideoFormat lastFormat() {
        return lastFormat;
    }

    public synchronized Thread lastThread() {
        return lastThread;
    }

    /** Formats in the order they first came (a repeat of the same one is not listed again). */
    public synchronized List<VideoFormat> formats() {
        return new ArrayList<>(formats);
    }

    /** How many distinct arrays frames arrived in. */
    public synchronized int distinctArrays() {
        return arrays.size();
    }

    /** Waits until at least {@code count} frames have arrived; false on timeout. */
    public synchronized boolean await(int count, Duration timeout) throws InterruptedException {
        long deadline = System.nanoTime() + timeout.toNanos();
        while (frames < count) {
            long left = deadline - System.nanoTime();
            if (left <= 0) {
                return false;
            }
            wait(Math.max(1, left / 1_000_000));
        }
        return true;
    }

    /** Waits until no frame has arrived for {@code quiet}; returns the count then. */
    public int awaitQuiet(Duration quiet, Duration timeout) throws InterruptedException {
        long deadline = System.nanoTime() + timeout.toNanos();
        int seen = frames();
        while (System.nanoTime() < deadline) {
            Thread.sleep(quiet.toMillis());
            int now = frames();
            if (now == seen) {
                return now;
            }
            seen = now;
        }
        return frames();
    }
}
