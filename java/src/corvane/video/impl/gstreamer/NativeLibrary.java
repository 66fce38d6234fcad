package corvane.video.impl.gstreamer;

/**
 * Loads the native library once per class loader.
 *
 * <p>The system property {@code corvane.jnm.library} may name the library file by absolute
 * path; otherwise {@code libjnmgst.so} is looked up on {@code java.library.path}.
 */
final class NativeLibrary {
    static final String PATH_PROPERTY = "corvane.jnm.library";
    private static boolean loaded;

    private NativeLibrary() {}

    static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty(PATH_PROPERTY);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("jnmgst");
        }
        loaded = true;
    }
}
