package corvane.video.impl.gstreamer.testing;

import corvane.video.impl.gstreamer.FrameListener;
import corvane.video.impl.gstreamer.VideoFormat;
import java.util.ArrayList;
import java.util.List;

/**
 * A frame listener that counts, in each frame, the near-white pixels (text rendered over a dark
 * picture), with the frame's presentation time.
 */
public final class BrightPixels implements FrameListener {
    /** One frame: its presentation time and how many of its pixels are near white. */
    public static final class Sample {
        public final long nanos;
        public final int bright;

        Sample(long nanos, int bright) {
            this.nanos = nanos;
            this.bright = bright;
        }

        @Override
        public String toString() {
            return String.format("%.2fs:%d", nanos / 1e9, bright);
        }
    }

    private final List<Sample> samples = new ArrayList<>();

    @Override
    public void frame(byte[] pixels, VideoFormat format) {
        frame(pixels, format, -1);
    }

    @Override
    public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
        int bright = 0;
        for (int i = 0; i + 3 < pixels.length; i += 4) { // A, B, G, R
            if ((pixels[i + 1] & 0xff) > 160 && (pixels[i + 2] & 0xff) > 160 && (pixels[i + 3] & 0xff) > 160) {
                bright++;
            }
        }
        synchronized (this) {
            samples.add(new Sample(presentationNanos, bright));
        }
    }

    public synchronized List<Sample> samples() {
        return new ArrayList<>(samples);
    }

    /** The frames whose presentation time lies in [fromNanos, toNanos). */
    public synchronized List<Sample> between(long fromNanos, long toNanos) {
        List<Sample> out = new ArrayList<>();
        for (Sample s : samples) {
            if (s.nanos >= fromNanos && s.nanos < toNanos) {
                out.add(s);
            }
        }
        return out;
    }
}
