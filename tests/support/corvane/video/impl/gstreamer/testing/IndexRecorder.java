package corvane.video.impl.gstreamer.testing;

import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.VideoFormat;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.function.IntConsumer;

/** A frame listener that reads each frame's index from an {@link IndexClip} picture. */
public final class IndexRecorder implements FrameListener {
    private final List<Integer> indices = new ArrayList<>();
    private final List<Long> times = new ArrayList<>();
    private volatile IntConsumer onFrame;

    @Override
    public void frame(byte[] pixels, VideoFormat format) {
        frame(pixels, format, -1);
    }

    @Override
    public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
        // ABGR: byte 1 of a pixel is blue, which for grey is the grey level. The centre pixel.
        int at = 4 * (format.width() * (format.height() / 2) + format.width() / 2);
        int index = IndexClip.index(pixels[at + 1] & 0xff);
        synchronized (this) {
            indices.add(index);
            times.add(presentationNanos);
            notifyAll();
        }
        IntConsumer c = onFrame;
        if (c != null) {
            c.accept(index);
        }
    }

    /** Runs {@code action} with each frame's index, on the streaming thread, after recording it. */
    public void onFrame(IntConsumer action) {
        onFrame = action;
    }

    public synchronized List<Integer> indices() {
        return new ArrayList<>(indices);
    }

    /** The presentation time of each frame, in the order of {@link #indices()}. */
    public synchronized List<Long> times() {
        return new ArrayList<>(times);
    }

    /**
     * Checks that each frame's presentation time is its index's time in the clip (frames at
     * {@link IndexClip#FPS}): the picture and its time agree, across seams too. Returns null
     * when they do, else the first frame where they do not.
     */
    public synchronized String timesMismatch() {
        long frame = 1_000_000_000L / IndexClip.FPS;
        for (int i = 0; i < indices.size(); i++) {
            long expected = indices.get(i) * frame;
            if (Math.abs(times.get(i) - expected) > 1_000_000L) {
                return "frame " + i + " shows index " + indices.get(i) + " at " + times.get(i) + " ns";
            }
        }
        return null;
    }

    public synchronized int count() {
        return indices.size();
    }

    /** Waits until {@code count} frames have arrived; false on timeout. */
    public synchronized boolean await(int count, Duration timeout) throws InterruptedException {
        long deadline = System.nanoTime() + timeout.toNanos();
        while (indices.size() < count) {
            long left = deadline - System.nanoTime();
            if (left <= 0) {
                return false;
            }
            wait(Math.max(1, left / 1_000_000));
        }
        return true;
    }

    /**
     * The indices with the repeat of the very first frame removed: a player may show the
     * preroll frame a second time when it starts playing, which is not a seam.
     */
    public List<Integer> withoutPrerollRepeat() {
        List<Integer> list = indices();
        if (list.size() >= 2 && list.get(0).equals(list.get(1))) {
            list.remove(0);
        }
        return list;
    }
}
