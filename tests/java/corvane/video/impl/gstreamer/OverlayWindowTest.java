package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.ChildReport;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.OverlayProbe;
import corvane.video.impl.gstreamer.testing.SolidClip;
import corvane.video.impl.gstreamer.testing.XServer;
import java.awt.Canvas;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/**
 * Video drawn by the X video sink into an AWT Canvas on a real X server with an XVideo
 * adaptor, checked on the screen's pixels. The AWT side runs in a child JVM on that display.
 */
class OverlayWindowTest {
    static final int RED = 0xff0000;
    /** Share of the Canvas that must show the clip's colour. */
    static final double FILLED = 0.98;
    /** Share of the rest of the screen that may show it (nothing, bar stray pixels). */
    static final double STRAY = OverlayProbe.STRAY;

    private static XServer x;
    private static Path dir;
    private static String clip;

    @BeforeAll
    static void startX() throws Exception {
        x = XServer.start();
        dir = Files.createTempDirectory("jnm-overlay");
        clip = SolidClip.create(dir, RED, 10).toUri().toString();
    }

    @AfterAll
    static void stopX() throws Exception {
        if (x != null) {
            x.close();
        }
        if (dir != null) {
            try (var files = Files.list(dir)) {
                for (Path p : (Iterable<Path>) files::iterator) {
                    Files.deleteIfExists(p);
                }
            }
            Files.deleteIfExists(dir);
        }
    }

    static ChildJvm.Result runChild(XServer x, Map<String, String> extraEnv, String... args) throws Exception {
        return runChild(x, Child.class, extraEnv, args);
    }

    static ChildJvm.Result runChild(XServer x, Class<?> child, Map<String, String> extraEnv, String... args)
            throws Exception {
        Map<String, String> env = new HashMap<>(extraEnv);
        env.putIfAbsent("DISPLAY", x.display());
        // No GTK screenshots for Robot: loading GTK changes the JVM's signal handlers.
        ChildJvm.Result r = ChildJvm.run(child, env, List.of("-Dawt.robot.gtk=false"),
                Duration.ofSeconds(120), args);
        System.out.println(r);
        assertFalse(r.timedOut, "child timed out\n" + r);
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), "JNI warnings\n" + r);
        return r;
    }

    /**
     * Runs a child while watching the display's top-level windows; returns those the size of
     * the clip, which is how the sink sizes a window of its own (AWT's are the frame's size, or
     * tiny).
     */
    static List<String> sinkWindowsDuring(Executable child) throws Throwable {
        XServer.TopLevelWatch watch = x.watchTopLevels();
        List<String> created;
        try {
            child.execute();
        } finally {
            created = watch == null ? null : watch.stop();
        }
        if (created == null) {
            return null; // no xev here: nothing to tell
        }
        List<String> own = new ArrayList<>();
        for (String w : created) {
            if (w.startsWith(SolidClip.WIDTH + "x" + SolidClip.HEIGHT + "+")) {
                own.add(w);
            }
        }
        return own;
    }

    /** Checks that the Canvas showed the clip and the rest of the screen did not. */
    static Executable[] filled(ChildJvm.Result r, String... names) {
        List<Executable> checks = new ArrayList<>();
        for (String name : names) {
            double inside = ChildReport.number(r.out, name + ".inside");
            double outside = ChildReport.number(r.out, name + ".outside");
            String seen = name + ": canvas " + ChildReport.value(r.out, name + ".area") + " centre "
                    + ChildReport.value(r.out, name + ".centre") + ", inside " + inside + ", outside " + outside
                    + " within " + ChildReport.value(r.out, name + ".stray");
            checks.add(() -> assertTrue(inside >= FILLED, seen));
            checks.add(() -> assertTrue(outside <= STRAY, seen));
        }
        return checks.toArray(new Executable[0]);
    }

    @Test
    void canvasShownBeforeOpenShowsTheVideoAndFollowsResizeAndNewWindow() throws Throwable {
        ChildJvm.Result[] r = new ChildJvm.Result[1];
        List<String> own = sinkWindowsDuring(() -> r[0] = runChild(x, Map.of(), "shown", clip));
        assertEquals("", ChildReport.segment(r[0].out, "bind"), r[0].out);
        assertEquals("xvimagesink", ChildReport.value(r[0].out, "sink"), r[0].out);
        assertAll(filled(r[0], "shown", "resized", "reshown"));
        assertEquals("480x360", ChildReport.value(r[0].out, "resized.area").split("\\+")[0]);
        if (own != null) {
            assertEquals(List.of(), own, "the sink opened a window of its own");
        }
    }

    @Test
    void canvasShownAfterOpenIsBoundWhenItBecomesDisplayable() throws Throwable {
        ChildJvm.Result[] r = new ChildJvm.Result[1];
        List<String> own = sinkWindowsDuring(() -> r[0] = runChild(x, Map.of(), "later", clip));
        assertEquals("", ChildReport.segment(r[0].out, "bind-hidden"), r[0].out);
        assertAll(filled(r[0], "later", "paused-resized"));
        if (own != null) {
            assertEquals(List.of(), own, "the sink opened a window of its own");
        }
    }

    @Test
    void canvasShownAfterStartTakesOverFromTheSinksOwnWindow() throws Throwable {
        ChildJvm.Result[] r = new ChildJvm.Result[1];
        List<String> own = sinkWindowsDuring(() -> r[0] = runChild(x, Map.of(), "after-start", clip));
        // Playing with no window to draw into, the sink opens one of its own; once the Canvas
        // has a window the video is there and nowhere else on the screen.
        if (own != null) {
            assertFalse(own.isEmpty(), "the sink had no window of its own to give up");
        }
        assertAll(filled(r[0], "after-start"));
    }

    @Test
    void diagnosticsOfSetVideoSinkWindow() throws Exception {
        ChildJvm.Result r = runChild(x, Map.of(), "messages", clip);
        assertAll(
                () -> assertEquals("", ChildReport.segment(r.out, "null"), r.out),
                () -> assertEquals("Could not get drawing surface info\n", ChildReport.segment(r.out, "never-shown"),
                        r.out),
                () -> assertEquals("", ChildReport.segment(r.out, "shown"), r.out));
        assertAll(filled(r, "messages"));
    }

    @Test
    void windowGivenBeforeTheSinkExistsReachesItWhenItPreparesItsWindow() throws Exception {
        ChildJvm.Result r = runChild(x, Map.of(), "before-configure", clip);
        assertEquals("Could not set X overlay!", ChildReport.segment(r.out, "before-configure"), r.out);
        assertAll(filled(r, "before-configure"));
    }

    /** The AWT half, run in a JVM whose DISPLAY is the test's X server. */
    public static final class Child {
        private static final Duration WAIT = Duration.ofSeconds(30);
        private static final Duration SETTLE = Duration.ofSeconds(8);

        public static void main(String[] args) {
            try {
                run(args[0], args[1]);
            } catch (Throwable t) {
                t.printStackTrace();
                System.exit(2);
            }
            System.exit(0);
        }

        static ByteBuffer handle(GstMediaDecodingPlayer player) throws Exception {
            java.lang.reflect.Field f = GstMediaDecodingPlayer.class.getDeclaredField("handle");
            f.setAccessible(true);
            return (ByteBuffer) f.get(player);
        }

        static void awaitOrFail(EventLog log, String event) throws Exception {
            if (!log.await(event, WAIT)) {
                throw new AssertionError("no " + event + ": " + log);
            }
        }

        static GstMediaDecodingPlayer player(EventLog log) {
            GstMediaDecodingPlayer p = new GstMediaDecodingPlayer();
            p.addListener(log);
            return p;
        }

        static void run(String mode, String uri) throws Exception {
            EventLog log = new EventLog();
            switch (mode) {
            case "shown": {
                OverlayProbe probe = new OverlayProbe(false);
                probe.show();
                GstMediaDecodingPlayer p = player(log);
                ChildReport.begin("bind");
                p.useOverlayOutput(probe.canvas);
                ChildReport.end("bind");
                ChildReport.report("sink", p.getOverlaySinkName());
                p.open(uri);
                p.start();
                awaitOrFail(log, "started");
                probe.awaitCoverage(RED, FILLED, SETTLE).report("shown");
                probe.resizeCanvas(480, 360);
                probe.awaitCoverage(RED, FILLED, SETTLE).report("resized");
                // A new native window for the same component.
                probe.dispose();
                probe.show();
                probe.awaitCoverage(RED, FILLED, SETTLE).report("reshown");
                p.close();
                probe.dispose();
                break;
            }
            case "later": {
                // A quiet Canvas: AWT does not paint over a paused picture when it is exposed.
                OverlayProbe probe = new OverlayProbe(true);
                GstMediaDecodingPlayer p = player(log);
                ChildReport.begin("bind-hidden");
                p.useOverlayOutput(probe.canvas);
                ChildReport.end("bind-hidden");
                p.open(uri);
                awaitOrFail(log, "opened");
                probe.show();
                p.start();
                awaitOrFail(log, "started");
                probe.awaitCoverage(RED, FILLED, SETTLE).report("later");
                p.pause();
                Thread.sleep(300);
                probe.resizeCanvas(400, 300);
                probe.awaitCoverage(RED, FILLED, SETTLE).report("paused-resized");
                p.close();
                probe.dispose();
                break;
            }
            case "after-start": {
                OverlayProbe probe = new OverlayProbe(false);
                GstMediaDecodingPlayer p = player(log);
                p.useOverlayOutput(probe.canvas);
                p.open(uri);
                p.start();
                awaitOrFail(log, "started");
                Thread.sleep(500);
                probe.show();
                probe.awaitCoverage(RED, FILLED, SETTLE).report("after-start");
                p.close();
                probe.dispose();
                break;
            }
            case "messages": {
                GstMediaDecodingPlayer p = player(log);
                ByteBuffer h = handle(p);
                GstMediaDecodingPlayer.configureVideoSink(h, true);
                ChildReport.begin("null");
                GstMediaDecodingPlayer.setVideoSinkWindow(h, null);
                ChildReport.end("null");
                // Before any AWT window was shown: the state in which touching a surface whose
                // lock failed would bring the VM down.
                ChildReport.begin("never-shown");
                GstMediaDecodingPlayer.setVideoSinkWindow(h, new Canvas());
                ChildReport.end("never-shown");
                OverlayProbe probe = new OverlayProbe(false);
                probe.show();
                ChildReport.begin("shown");
                GstMediaDecodingPlayer.setVideoSinkWindow(h, probe.canvas);
                ChildReport.end("shown");
                p.open(uri);
                p.start();
                awaitOrFail(log, "started");
                probe.awaitCoverage(RED, FILLED, SETTLE).report("messages");
                p.close();
                probe.dispose();
                break;
            }
            case "before-configure": {
                OverlayProbe probe = new OverlayProbe(false);
                probe.show();
                GstMediaDecodingPlayer p = player(log);
                ByteBuffer h = handle(p);
                ChildReport.begin("before-configure");
                GstMediaDecodingPlayer.setVideoSinkWindow(h, probe.canvas);
                ChildReport.end("before-configure");
                GstMediaDecodingPlayer.configureVideoSink(h, true);
                p.open(uri);
                p.start();
                awaitOrFail(log, "started");
                probe.awaitCoverage(RED, FILLED, SETTLE).report("before-configure");
                p.close();
                probe.dispose();
                break;
            }
            default:
                throw new IllegalArgumentException(mode);
            }
        }
    }
}
