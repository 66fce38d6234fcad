package corvane.video.player;

import java.net.URI;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.regex.Pattern;

/** Turns what the user typed into a URI for playbin. */
final class MediaUris {
    /* A scheme as RFC 3986 defines it, followed by a colon: "file:", "http:", "rtsp:". */
    private static final Pattern SCHEME = Pattern.compile("^[A-Za-z][A-Za-z0-9+.-]*:.+");

    private MediaUris() {}

    /**
     * A URI is passed on unchanged; anything else is a path, made absolute and turned into a
     * file: URI with every character that needs it percent-encoded (spaces, '#', '%',
     * non-ASCII names as UTF-8).
     */
    static String toUri(String arg) {
        Path path = null;
        try {
            path = Paths.get(arg);
        } catch (InvalidPathException e) {
            // not a path; maybe a URI
        }
        // An existing file wins, even when its name looks like "scheme:rest".
        if (path != null && Files.exists(path)) {
            return toFileUri(path);
        }
        if (SCHEME.matcher(arg).matches() || path == null) {
            return arg;
        }
        return toFileUri(path);
    }

    static String toFileUri(Path path) {
        URI uri = path.toAbsolutePath().normalize().toUri();
        // toUri leaves non-ASCII characters as they are; playbin wants them as UTF-8 escapes.
        return uri.toASCIIString();
    }

    /** The local file behind a file: URI, or null for other schemes. */
    static Path localFile(String uri) {
        if (!uri.regionMatches(true, 0, "file:", 0, 5)) {
            return null;
        }
        try {
            return Paths.get(URI.create(uri));
        } catch (IllegalArgumentException e) {
            return null;
        }
    }
}
