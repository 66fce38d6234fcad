package corvane.video.impl.gstreamer.testing;

import corvane.video.impl.gstreamer.GstMediaDecodingPlayer;

/** Adjusts a player's video sink for tests (the player needs a video output chosen), and posts tags on its bus. */
public final class MediaHooks {
    static {
        System.loadLibrary("jnmtesthooks");
    }

    private MediaHooks() {}

    /**
     * Sets the video sink's clock sync, and whether it drops frames that come late: a test that
     * must see every frame on a loaded machine turns dropping off. Before open.
     */
    public static void tuneVideoSink(GstMediaDecodingPlayer player, boolean sync, boolean dropLate) {
        if (!tuneVideoSink(FrameHooks.handle(player), sync, dropLate)) {
            throw new AssertionError("the player has no video sink");
        }
    }

    /**
     * Bytes the C heap has allocated and not had back (glibc's count): native memory without
     * the JVM's heap or the allocator's retention, which the resident size includes.
     */
    public static native long mallocInUse();

    /**
     * Posts {@code count} (1 to 12) tag messages on the player's bus in one go, each adding one
     * global tag whose value is {@code "burst i"}: organization, copyright, contact, license,
     * composer, performer, description, location, keywords, publisher, version, isrc.
     */
    public static void postTagBurst(GstMediaDecodingPlayer player, int count) {
        if (!postTagBurst(FrameHooks.handle(player), count)) {
            throw new AssertionError("could not post the tags");
        }
    }

    /**
     * From now on, each thread that adds a uridecodebin to a bin pauses {@code micros} right
     * after the addition (0 ends it): playbin gives a new source its URI only after adding it,
     * so this widens the moment in which a state change of the pipeline meets a source
     * without one. Process-wide; while it lasts GStreamer's debug output is off.
     */
    public static native void slowSourceAdding(int micros);

    private static native boolean postTagBurst(java.nio.ByteBuffer handle, int count);

    private static native boolean tuneVideoSink(java.nio.ByteBuffer handle, boolean sync, boolean dropLate);
}
