package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.io.PrintStream;
import java.util.concurrent.TimeUnit;

/** Plays to the end without a window, through the Java frame and audio paths. */
final class HeadlessPlayback {
    /* Give up when the position has not moved for this long (a stalled stream). */
    private static final long STALL_NANOS = TimeUnit.SECONDS.toNanos(30);

    private HeadlessPlayback() {}

    static int run(Options options, String uri) throws InterruptedException {
        PrintStream out = System.out;
        boolean terminal = System.console() != null;
        Snapshot snapshot = options.snapshot != null ? new Snapshot(options.at) : null;
        long started = System.nanoTime();
        try (Session session = new Session(uri, out)) {
            session.useFrames((pixels, format) -> {
                if (snapshot != null) {
                    snapshot.offer(pixels, format, session.player.getPosition(), session.duration());
                }
            });
            session.useAudio(new CountingAudioSink());
            if (!session.begin()) {
                return 1;
            }

            long lastPosition = -2;
            long lastMove = System.nanoTime();
            while (!session.await(200, TimeUnit.MILLISECONDS)) {
                long position = session.player.getPosition();
                if (terminal) {
                    out.print("\r  " + Time.format(position) + " / " + Time.format(session.duration()) + "   ");
                    out.flush();
                }
                if (position != lastPosition) {
                    lastPosition = position;
                    lastMove = System.nanoTime();
                } else if (System.nanoTime() - lastMove > STALL_NANOS) {
                    if (terminal) {
                        out.println();
                    }
                    return Main.fail(uri, "playback stalled (no progress for 30 s)");
                }
            }
            if (terminal) {
                out.println();
            }
            if (session.error() != null) {
                return Main.fail(uri, session.error());
            }

            long wall = System.nanoTime() - started;
            out.println("summary:");
            out.println("  frames rendered: " + session.framesRendered.get());
            VideoFormat format = session.lastFormat();
            out.println("  frame size: " + (format == null ? "no video"
                    : format.width() + "x" + format.height() + ", " + VideoFormat.PIXEL_FORMAT + ", pixel aspect "
                    + format.parNumerator() + "/" + format.parDenominator()));
            CountingAudioSink audio = session.audio();
            out.println("  audio: " + (audio == null || audio.format() == null ? "no audio"
                    : audio.format() + ", " + audio.bytes() + " bytes received"));
            out.println("  duration: " + Time.format(session.duration()));
            out.println(String.format("  wall time: %.3f s", wall / 1e9));
            if (snapshot != null) {
                return snapshot.writeAndReport(options.snapshot, out, "  snapshot: ");
            }
            return 0;
        }
    }
}
