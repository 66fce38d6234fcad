package corvane.video.impl.gstreamer.testing;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/** The media that the build generated (scripts/make-media.sh) for the tests. */
public final class Media {
    private Media() {}

    public static Path dir() {
        String dir = System.getProperty("jnm.media.dir");
        assertTrue(dir != null, "jnm.media.dir not set");
        return Paths.get(dir);
    }

    public static Path file(String name) {
        Path p = dir().resolve(name);
        assertTrue(Files.isRegularFile(p), "missing test media " + p);
        return p;
    }

    public static String uri(String name) {
        return file(name).toUri().toString();
    }
}
