package corvane.video.player;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * What the window remembers between runs, in the user's config folder: where each media was
 * left (to resume there) and the media played last (the recent-files menu). Read and written on
 * the event dispatch thread; the files are small, one line per media.
 */
final class Remembered {
    /* A position this close to the start or the end is not worth resuming at. */
    static final long MARGIN_NANOS = TimeUnit.SECONDS.toNanos(5);
    static final int RECENT_MAX = 10;
    private static final int POSITIONS_MAX = 500;

    private final Path positionsFile;
    private final Path recentFile;
    private final boolean resume;
    /* Most recently left first. */
    private final LinkedHashMap<String, Long> positions = new LinkedHashMap<>();
    private final List<String> recent = new ArrayList<>();
    private final Console console;

    Remembered(Path dir, boolean resume, Console console) {
        this.positionsFile = dir.resolve("positions");
        this.recentFile = dir.resolve("recent");
        this.resume = resume;
        this.console = console;
        for (String line : read(positionsFile)) {
            int tab = line.indexOf('\t');
            if (tab > 0) {
                try {
                    positions.put(line.substring(tab + 1), Long.parseLong(line.substring(0, tab)));
                } catch (NumberFormatException e) {
                    // a damaged line: forgotten
                }
            }
        }
        for (String line : read(recentFile)) {
            if (!line.isBlank() && !recent.contains(line) && recent.size() < RECENT_MAX) {
                recent.add(line);
            }
        }
    }

    private List<String> read(Path file) {
        try {
            return Files.isRegularFile(file) ? Files.readAllLines(file) : List.of();
        } catch (IOException e) {
            console.message("jnm-play: cannot read " + file + ": " + e.getMessage());
            return List.of();
        }
    }

    private void write(Path file, List<String> lines) {
        try {
            UserDirs.writeLines(file, lines);
        } catch (IOException e) {
            console.message("jnm-play: cannot write " + file + ": " + e.getMessage());
        }
    }

    boolean resumes() {
        return resume;
    }

    /** Where {@code uri} was left, or -1 (also when resuming is off). */
    long resumePosition(String uri) {
        Long p = resume ? positions.get(uri) : null;
        return p == null ? -1 : p;
    }

    /**
     * Remembers that {@code uri} was left at {@code position} of {@code duration}; near its
     * start or end (or unknown) it is forgotten, so that it plays from the start next time.
     */
    void left(String uri, long position, long duration) {
        if (!resume) {
            return;
        }
        positions.remove(uri);
        boolean worth = position > MARGIN_NANOS && duration > 0 && position < duration - MARGIN_NANOS;
        Map<String, Long> kept = new LinkedHashMap<>();
        if (worth) {
            kept.put(uri, position);
        }
        for (Map.Entry<String, Long> e : positions.entrySet()) {
            if (kept.size() < POSITIONS_MAX) {
                kept.put(e.getKey(), e.getValue());
            }
        }
        positions.clear();
        positions.putAll(kept);
        List<String> lines = new ArrayList<>();
        kept.forEach((u, p) -> lines.add(p + "\t" + u));
        write(positionsFile, lines);
    }

    /** Puts {@code uri} first in the recent list. */
    void played(String uri) {
        recent.remove(uri);
        recent.add(0, uri);
        while (recent.size() > RECENT_MAX) {
            recent.remove(recent.size() - 1);
        }
        write(recentFile, recent);
    }

    /** The recent media, most recent first. */
    List<String> recent() {
        return List.copyOf(recent);
    }
}
