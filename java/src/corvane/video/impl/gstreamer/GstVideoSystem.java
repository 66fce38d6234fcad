package corvane.video.impl.gstreamer;

/**
 * The media framework as a whole: started once per process, before any player.
 */
public final class GstVideoSystem {
    private static boolean initialized;

    private GstVideoSystem() {}

    /**
     * Loads the native library and starts GStreamer. Safe to call any number of times and
     * from any thread; players and audio sinks call it themselves.
     *
     * @throws UnsatisfiedLinkError when {@code libjnmgst.so} is found nowhere it is looked
     *     for (see the {@code corvane.jnm.library} property) or cannot be loaded
     */
    public static synchronized void initialize() {
        if (initialized) {
            return;
        }
        NativeLibrary.load();
        init();
        initialized = true;
    }

    /**
     * The version of this library, as the build set it; the jar's manifest
     * ({@code Implementation-Version}) carries the same. Needs no native code.
     *
     * @return the version, for example {@code "1.0.0"}
     */
    public static String getVersion() {
        return BuildConfig.VERSION;
    }

    static native void init();
}
