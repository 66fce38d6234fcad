package corvane.video.player;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/** Where the player keeps what it remembers and where it writes screenshots, as the desktop names them. */
final class UserDirs {
    private UserDirs() {}

    private static Path home() {
        String home = System.getenv("HOME");
        return Paths.get(home != null && !home.isEmpty() ? home : System.getProperty("user.home"));
    }

    /** {@code $XDG_CONFIG_HOME/jnm-play}, or {@code ~/.config/jnm-play}. */
    static Path config() {
        String xdg = System.getenv("XDG_CONFIG_HOME");
        Path base = xdg != null && xdg.startsWith("/") ? Paths.get(xdg) : home().resolve(".config");
        return base.resolve("jnm-play");
    }

    /**
     * The Pictures folder: {@code XDG_PICTURES_DIR} from {@code user-dirs.dirs} (as
     * xdg-user-dirs writes it, in the user's language), else {@code ~/Pictures}.
     */
    static Path pictures() {
        String xdg = System.getenv("XDG_CONFIG_HOME");
        Path base = xdg != null && xdg.startsWith("/") ? Paths.get(xdg) : home().resolve(".config");
        Path dirs = base.resolve("user-dirs.dirs");
        try {
            if (Files.isRegularFile(dirs)) {
                for (String line : Files.readAllLines(dirs)) {
                    line = line.trim();
                    if (line.startsWith("XDG_PICTURES_DIR=")) {
                        String v = line.substring("XDG_PICTURES_DIR=".length()).replace("\"", "");
                        v = v.replace("$HOME", home().toString());
                        if (v.startsWith("/")) {
                            return Paths.get(v);
                        }
                    }
                }
            }
        } catch (IOException | InvalidPathException e) {
            // an unreadable or odd file: the default below
        }
        return home().resolve("Pictures");
    }

    /** Writes {@code lines} to {@code file} through a temporary file, so that a crash leaves the old one. */
    static void writeLines(Path file, List<String> lines) throws IOException {
        Files.createDirectories(file.getParent());
        Path tmp = file.resolveSibling(file.getFileName() + ".tmp");
        Files.write(tmp, lines);
        Files.move(tmp, file, java.nio.file.StandardCopyOption.REPLACE_EXISTING,
                java.nio.file.StandardCopyOption.ATOMIC_MOVE);
    }
}
