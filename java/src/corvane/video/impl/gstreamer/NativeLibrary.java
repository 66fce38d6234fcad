package corvane.video.impl.gstreamer;

import java.io.File;
import java.net.URISyntaxException;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * Loads the native library once per class loader.
 *
 * <p>The system property {@code corvane.jnm.library} may name the library file, by absolute
 * path or relative to the working directory. Otherwise {@code libjnmgst.so} is looked for on
 * {@code java.library.path} (Debian's default includes {@code /usr/lib/jni}), then beside the
 * jar and in the installed tree the jar belongs to ({@code ../../lib/jni} from
 * {@code share/java}), then in the folder that {@code cmake --install} used.
 */
final class NativeLibrary {
    static final String PATH_PROPERTY = "corvane.jnm.library";
    static final String FILE_NAME = System.mapLibraryName("jnmgst");
    private static boolean loaded;

    private NativeLibrary() {}

    static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty(PATH_PROPERTY);
        if (path != null && !path.isEmpty()) {
            File file = new File(path).getAbsoluteFile();
            if (!file.isFile()) {
                throw new UnsatisfiedLinkError(PATH_PROPERTY + " names " + path + ", which is not a file"
                        + " (resolved to " + file + ")");
            }
            System.load(file.getPath());
        } else {
            List<File> places = candidates();
            File found = null;
            for (File dir : places) {
                File file = new File(dir, FILE_NAME);
                if (file.isFile()) {
                    found = file;
                    break;
                }
            }
            if (found == null) {
                throw new UnsatisfiedLinkError("no " + FILE_NAME + " in " + places
                        + "; set -Djava.library.path or -D" + PATH_PROPERTY + "=FILE");
            }
            // An error here is the library's own (a missing GStreamer library, say), not a
            // reason to try the next place: report it as it is.
            System.load(found.getAbsolutePath());
        }
        loaded = true;
    }

    /** The folders searched, in order, without repeats. */
    static List<File> candidates() {
        Set<File> dirs = new LinkedHashSet<>();
        String libraryPath = System.getProperty("java.library.path", "");
        for (String entry : libraryPath.split(File.pathSeparator)) {
            if (!entry.isEmpty()) {
                dirs.add(new File(entry).getAbsoluteFile());
            }
        }
        File jarDir = jarDirectory();
        if (jarDir != null) {
            dirs.add(jarDir);
            dirs.add(normalize(new File(jarDir, BuildConfig.LIBRARY_DIR_FROM_JAR)));
        }
        dirs.add(new File(BuildConfig.INSTALL_LIBRARY_DIR));
        return new ArrayList<>(dirs);
    }

    /** The folder of the jar (or class folder) this class came from, or null. */
    private static File jarDirectory() {
        try {
            CodeSource source = NativeLibrary.class.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null
                    || !"file".equals(source.getLocation().getProtocol())) {
                return null;
            }
            File location = new File(source.getLocation().toURI());
            // A symbolic link (jnm-gstreamer.jar to the versioned jar) is not followed: the
            // tree the user named is the one searched.
            return location.isFile() ? location.getAbsoluteFile().getParentFile() : location;
        } catch (URISyntaxException | SecurityException | IllegalArgumentException e) {
            return null;
        }
    }

    private static File normalize(File file) {
        return file.toPath().normalize().toFile();
    }
}
