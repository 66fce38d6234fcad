package corvane.video.impl.gstreamer;

import java.lang.System.Logger;
import java.lang.System.Logger.Level;

/**
 * The media framework as a whole: started once per process, before any player.
 *
 * <h2>Diagnostics</h2>
 *
 * <p>The library writes a few diagnostics of its own: {@code gst release} when a player is
 * freed, {@code Error: TEXT DEBUG} for each error GStreamer reports, {@code Could not find method
 * ID} when a Java class lacks a callback, and the overlay and audio failures the README lists. By
 * default they go, unchanged, to standard output (one to standard error). The system property
 * {@value #DIAGNOSTICS_PROPERTY}{@code =logger}, or {@link #setDiagnosticsToLogger(boolean)
 * setDiagnosticsToLogger(true)}, sends each of them instead as one record to the
 * {@link System.Logger} named {@value #LOGGER_NAME} (java.util.logging unless the program
 * installed another logger finder), without its line end and at these levels:
 *
 * <ul>
 *   <li>{@code DEBUG}: {@code gst release};
 *   <li>{@code WARNING}: {@code Error: ...} (the same failure reaches
 *       {@link PlayerListener#error(PlayerError)}), and what keeps an overlay from its window;
 *   <li>{@code ERROR}: a missing Java class or method, a thread the JVM would not attach, and
 *       audio that could not be written.
 * </ul>
 *
 * <p>Nothing is then written to standard output or standard error by the library itself
 * (GStreamer's and ALSA's own messages are theirs).
 */
public final class GstVideoSystem {
    /**
     * The system property that chooses where diagnostics go: {@code logger} for
     * {@link System.Logger}, {@code stdout} (or anything else, or nothing) for standard output.
     * Read once, when the library starts.
     */
    public static final String DIAGNOSTICS_PROPERTY = "jnm.diagnostics";

    /** The name of the {@link System.Logger} that receives the diagnostics when routed there. */
    public static final String LOGGER_NAME = "corvane.video.impl.gstreamer";

    private static final Level[] LEVELS = {Level.DEBUG, Level.INFO, Level.WARNING, Level.ERROR};
    private static final Logger LOGGER = System.getLogger(LOGGER_NAME);

    private static boolean initialized;
    private static volatile boolean toLogger;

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
        if ("logger".equalsIgnoreCase(System.getProperty(DIAGNOSTICS_PROPERTY, "").trim())) {
            routeDiagnostics(true);
            toLogger = true;
        }
        init();
        initialized = true;
    }

    /**
     * Sends the library's diagnostics to {@link System.Logger} ({@code true}) or back to standard
     * output ({@code false}, the default), from now on; see the class description. May be called
     * at any time, from any thread, before any player exists too (it starts the library).
     *
     * @param logger whether diagnostics go to the logger named {@value #LOGGER_NAME}
     */
    public static synchronized void setDiagnosticsToLogger(boolean logger) {
        initialize();
        routeDiagnostics(logger);
        toLogger = logger;
    }

    /**
     * Whether the library's diagnostics go to {@link System.Logger}.
     *
     * @return true when they go to the logger, false when to standard output
     */
    public static boolean isDiagnosticsToLogger() {
        return toLogger;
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

    /* Called by the native side, on whatever thread wrote the diagnostic. */
    private static void diagnostic(int level, String text) {
        LOGGER.log(LEVELS[Math.max(0, Math.min(LEVELS.length - 1, level))], text);
    }

    static native void init();

    private static native void routeDiagnostics(boolean toLogger);
}
