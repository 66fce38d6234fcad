package corvane.video.player;

import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/** The URIs to play, in order, and which one plays now. Not thread-safe: one thread uses it. */
final class Playlist {
    private final List<String> uris = new ArrayList<>();
    private final boolean loop;
    private int current = -1;
    /* Items that could not be played, by URI: marked in the playlist panel. */
    private final Set<String> broken = new HashSet<>();

    Playlist(List<String> uris, boolean loop) {
        this.uris.addAll(uris);
        this.loop = loop;
    }

    /** Adds at the end; returns the index of the first one added. */
    int add(List<String> more) {
        int first = uris.size();
        uris.addAll(more);
        return first;
    }

    int size() {
        return uris.size();
    }

    int current() {
        return current;
    }

    String uri(int index) {
        return uris.get(index);
    }

    /** The index after {@code index}: the first again when looping, -1 past the end. */
    int after(int index) {
        if (index + 1 < uris.size()) {
            return index + 1;
        }
        return loop && !uris.isEmpty() ? 0 : -1;
    }

    /** The index before {@code index}: the last when looping, -1 before the start. */
    int before(int index) {
        if (index > 0) {
            return index - 1;
        }
        return loop && !uris.isEmpty() ? uris.size() - 1 : -1;
    }

    void select(int index) {
        current = index;
    }

    /**
     * Removes the item at {@code index}; the current index follows its item, and becomes -1
     * when the current item itself is removed.
     */
    void remove(int index) {
        uris.remove(index);
        if (current == index) {
            current = -1;
        } else if (current > index) {
            current--;
        }
    }

    void markBroken(String uri) {
        broken.add(uri);
    }

    boolean isBroken(String uri) {
        return broken.contains(uri);
    }
}
