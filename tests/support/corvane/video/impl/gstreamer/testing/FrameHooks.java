package corvane.video.impl.gstreamer.testing;

import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;
import java.lang.reflect.Field;
import java.nio.ByteBuffer;

/**
 * Drives a player's frame sink directly, as its streaming thread would: caps and frames that
 * a test chooses, each call on a fresh native thread the JVM has never seen (so the library
 * attaches it, as it must for a GStreamer thread). The player needs frame output configured;
 * it need not be open.
 */
public final class FrameHooks {
    static {
        System.loadLibrary("jnmtesthooks");
    }

    /** GStreamer's flow results. */
    public static final int FLOW_OK = 0;
    public static final int FLOW_ERROR = -5;

    private FrameHooks() {}

    /** The native handle of {@code player}, for calling the package's natives directly. */
    public static ByteBuffer handle(GstMediaDecodingPlayer player) {
        try {
            Field f = GstMediaDecodingPlayer.class.getDeclaredField("handle");
            f.setAccessible(true);
            return (ByteBuffer) f.get(player);
        } catch (ReflectiveOperationException e) {
            throw new AssertionError(e);
        }
    }

    /** The sink's set_caps with {@code caps} parsed from text: 1 accepted, 0 refused, -1 no sink. */
    public static native int setCaps(ByteBuffer handle, String caps);

    /** The sink's show_frame with {@code size} bytes of {@code fill} in {@code memories} blocks. */
    public static native int showFrame(ByteBuffer handle, int size, int fill, int memories);

    /**
     * The sink's show_frame with one frame of {@code size} bytes, byte {@code i} being {@link
     * #pattern pattern(i, seed)}, whose data starts {@code offset} bytes into its allocation.
     */
    public static native int showPatternFrame(ByteBuffer handle, int size, int offset, int seed);

    /** Byte {@code i} of a frame from {@link #showPatternFrame}: no shift of it repeats it. */
    public static byte pattern(int i, int seed) {
        return (byte) ((((long) i * 0x9E3779B1L) >>> 16) ^ seed);
    }

    /**
     * One native thread: {@code rounds} times, set {@code caps} and show {@code framesPerRound}
     * frames of {@code size} bytes. Returns how many frames did not flow OK.
     */
    public static native int stream(ByteBuffer handle, String caps, int size, int rounds, int framesPerRound);

    /**
     * Live instances of the GObject or mini-object type {@code typeName} ("JnmDirectSink",
     * "GstBuffer"), counted from the first call on; -1 unless the process runs with
     * {@code GST_TRACERS=leaks}. Call it once before anything of interest is created.
     */
    public static native long liveObjects(String typeName);

    /**
     * Asks the frame sink, as a decoder does before it allocates, how it takes buffers of
     * {@code caps}: 1 when its answer lists the video meta (padded frames taken as they are),
     * 0 when not, -1 when the query failed, -100 when there is no sink.
     */
    public static native int offersVideoMeta(ByteBuffer handle, String caps);

    /**
     * Takes the buffer pool the frame sink offers decoders for {@code caps} and drives it as a
     * decoder does, with a limit of three buffers: "pool=1" when one is offered ("pool=0" and
     * nothing more when not); "meta=1" when its buffers carry the video meta asked for;
     * "last-first=1" when the buffers returned last come back first; "at-limit=1" when a
     * fourth is refused without waiting; "waits=1" when a waiting acquire returns only once a
     * buffer is returned, with that buffer; "flush-ends-wait=1" when a flush ends a wait with
     * FLUSHING; "freed=A+B": A buffers freed when the pool is deactivated with one still out,
     * B more once that one is back.
     */
    public static native String poolReport(ByteBuffer handle, String caps);
}
