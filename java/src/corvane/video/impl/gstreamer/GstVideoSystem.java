package corvane.video.impl.gstreamer;

/** The media framework as a whole: started once per process, before any player. */
public final class GstVideoSystem {
    private static boolean initialized;

    private GstVideoSystem() {}

    /**
     * Loads the native library and starts GStreamer. Safe to call any number of times;
     * players and audio sinks call it themselves.
     */
    public static synchronized void initialize() {
        if (initialized) {
            return;
        }
        NativeLibrary.load();
        init();
        initialized = true;
    }

    static native void init();
}
