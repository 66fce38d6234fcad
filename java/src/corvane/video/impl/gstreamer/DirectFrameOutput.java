package corvane.video.impl.gstreamer;

import java.nio.ByteBuffer;

/**
 * The direct frame path: the listener, and the frame object refilled for every frame of one
 * format. Both native calls, {@link #format} and {@link #frame}, run on the video streaming
 * thread; per frame, the only objects allocated are the plane buffers (one from JNI and one
 * read-only view of it per plane).
 */
final class DirectFrameOutput {
    private final DirectFrameListener listener;
    private final DirectFrameFormat requested;
    private volatile DirectFrame current;

    DirectFrameOutput(DirectFrameListener listener, DirectFrameFormat requested) {
        this.listener = listener;
        this.requested = requested;
    }

    DirectFrameFormat requested() {
        return requested;
    }

    /* At every new format. A new object, so that a frame kept by mistake never changes format. */
    void format(String formatName, int width, int height, int parNumerator, int parDenominator, int planes) {
        current = new DirectFrame(formatName, width, height, parNumerator, parDenominator, planes);
    }

    void frame(long call, long pts, ByteBuffer p0, ByteBuffer p1, ByteBuffer p2, ByteBuffer p3, int s0, int s1, int s2,
               int s3, int o0, int o1, int o2, int o3) {
        DirectFrame f = current;
        if (f == null) {
            return;
        }
        f.fill(call, pts, p0, p1, p2, p3, s0, s1, s2, s3, o0, o1, o2, o3);
        try {
            listener.frame(f);
        } catch (RuntimeException | Error e) {
            PlayerEvents.report(e);
        } finally {
            f.invalidate();
        }
    }
}
