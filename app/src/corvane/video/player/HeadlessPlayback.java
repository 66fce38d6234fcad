package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** Plays the playlist without a window, through the Java frame and audio paths. */
final class HeadlessPlayback {
    /* Give up when the position has not moved for this long (a stalled stream). */
    private static final long STALL_NANOS = TimeUnit.SECONDS.toNanos(30);
    private static final long PROGRESS_EVERY_NANOS = TimeUnit.SECONDS.toNanos(1);

    private HeadlessPlayback() {}

    /** Plays every item in turn (again and again with --loop); 1 when any could not be played. */
    static int run(Options options, List<String> uris, Console console) throws InterruptedException {
        Playlist playlist = new Playlist(uris, options.loop);
        int status = 0;
        for (int i = 0; i >= 0; i = playlist.after(i)) {
            if (uris.size() > 1) {
                console.line("item: " + (i + 1) + "/" + uris.size() + " " + playlist.uri(i));
            }
            if (playOne(options, playlist.uri(i), console) != 0) {
                status = 1;
            }
        }
        return status;
    }

    private static int playOne(Options options, String uri, Console console) throws InterruptedException {
        // A progress line on a terminal, or once a second anywhere when asked for.
        boolean progress = console.terminal() || options.progress;
        long started = System.nanoTime();
        try (Session session = new Session(uri, console)) {
            session.useFrames((pixels, format) -> {});
            session.useAudio(new CountingAudioSink());
            if (!session.begin(true)) {
                return Main.fail(console, uri, session.error());
            }

            long lastPosition = -2;
            long lastMove = System.nanoTime();
            long lastProgress = 0;
            while (!session.await(200, TimeUnit.MILLISECONDS)) {
                long position = session.player().getPosition();
                long now = System.nanoTime();
                if (progress && (console.terminal() || now - lastProgress >= PROGRESS_EVERY_NANOS)) {
                    long duration = session.duration();
                    console.progress("  " + Time.clock(position, duration) + " / " + Time.clock(duration, duration));
                    lastProgress = now;
                }
                if (position != lastPosition) {
                    lastPosition = position;
                    lastMove = now;
                } else if (now - lastMove > STALL_NANOS) {
                    return Main.fail(console, uri, "playback stalled (no progress for 30 s)");
                }
            }
            console.clearProgress();
            if (session.error() != null) {
                return Main.fail(console, uri, session.error());
            }

            long wall = System.nanoTime() - started;
            StringBuilder s = new StringBuilder("summary:\n");
            s.append("  frames rendered: ").append(session.framesRendered.get()).append('\n');
            VideoFormat format = session.lastFormat();
            s.append("  frame size: ").append(format == null ? "no video"
                    : format.width() + "x" + format.height() + ", " + VideoFormat.PIXEL_FORMAT + ", pixel aspect "
                    + format.parNumerator() + "/" + format.parDenominator()).append('\n');
            CountingAudioSink audio = session.audio();
            s.append("  audio: ").append(audio == null || audio.format() == null ? "no audio"
                    : audio.format() + ", " + audio.bytes() + " bytes received").append('\n');
            s.append("  duration: ").append(Time.format(session.duration())).append('\n');
            s.append(String.format("  wall time: %.3f s", wall / 1e9));
            console.line(s.toString());
            return 0;
        }
    }
}
