package corvane.video.impl.gstreamer;

/**
 * Derives a player's {@link PlayerState} from what its pipeline reports and from what the user
 * asked for, and announces each change. Reports arrive on the player's loop thread, one at a
 * time, and so do the events; {@link #state()} may be read from any thread.
 *
 * <p>ENDED and ERROR are the player's own conclusions, not pipeline states: at the end the
 * player pauses the pipeline itself, and after an error the pipeline may still report states.
 * They hold until the user asks for something (start, pause, seek, stop...): the report that
 * follows such a request ends them.
 */
final class PlayerStateTracker {
    /* GstState values as the native side reports them. */
    private static final int GST_NULL = 1;
    private static final int GST_READY = 2;
    private static final int GST_PAUSED = 3;
    private static final int GST_PLAYING = 4;

    private final PlayerEvents events;
    private volatile PlayerState state = PlayerState.NEW;
    /* A request of the user's that no report has answered yet. */
    private volatile boolean requested;

    PlayerStateTracker(PlayerEvents events) {
        this.events = events;
    }

    PlayerState state() {
        return state;
    }

    /** The user asked for a state change, seek, step or rate: any thread. */
    void userRequested() {
        requested = true;
    }

    /** The pipeline settled in {@code gstState}: loop thread. */
    void pipelineReported(int gstState) {
        PlayerState next = fromGst(gstState);
        if (next == null) {
            return;
        }
        if (next != PlayerState.CLOSED && held() && !takeRequest()) {
            return;
        }
        requested = false;
        moveTo(next);
    }

    /** A seek, rewind, stop or step landed with the pipeline in or bound for {@code gstState}. */
    void seekLanded(int gstState) {
        PlayerState next = fromGst(gstState);
        requested = false;
        if (next == PlayerState.PAUSED || next == PlayerState.PLAYING) {
            moveTo(next);
        }
    }

    /**
     * The media reached its end and the player holds it there. The end-of-stream path calls
     * this only for a real end (not where playback goes on by itself, as when looping).
     */
    void endReached() {
        requested = false;
        moveTo(PlayerState.ENDED);
    }

    /** The first error of a failure reached the player. */
    void failed() {
        requested = false;
        moveTo(PlayerState.ERROR);
    }

    private boolean held() {
        PlayerState s = state;
        return s == PlayerState.ENDED || s == PlayerState.ERROR || s == PlayerState.CLOSED;
    }

    private boolean takeRequest() {
        boolean r = requested;
        requested = false;
        return r && state != PlayerState.CLOSED;
    }

    private void moveTo(PlayerState next) {
        PlayerState previous = state;
        if (previous == next || previous == PlayerState.CLOSED) {
            return;
        }
        state = next;
        events.stateChanged(previous, next);
        if (next == PlayerState.PAUSED) {
            events.paused();
        }
    }

    private static PlayerState fromGst(int gstState) {
        switch (gstState) {
            case GST_NULL:
                return PlayerState.CLOSED;
            case GST_READY:
                return PlayerState.OPENING;
            case GST_PAUSED:
                return PlayerState.PAUSED;
            case GST_PLAYING:
                return PlayerState.PLAYING;
            default:
                return null;
        }
    }
}
