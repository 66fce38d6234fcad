package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.ChildReport;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.OverlayProbe;
import corvane.video.impl.gstreamer.testing.SolidClip;
import corvane.video.impl.gstreamer.testing.XServer;
import java.awt.Canvas;
import java.awt.Color;
import java.awt.Frame;
import java.awt.Graphics2D;
import java.awt.GraphicsEnvironment;
import java.awt.HeadlessException;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The overlay output where things are missing: no display at all (a headless JVM), no X video
 * sink among the plugins, and calls the Java player refuses.
 */
class OverlayFailureTest {
    private static final int RED = OverlayWindowTest.RED;
    private static Path dir;

    @BeforeAll
    static void makeDir() throws IOException {
        dir = Files.createTempDirectory("jnm-overlay-failure");
    }

    @AfterAll
    static void removeDir() throws IOException {
        if (dir != null) {
            try (Stream<Path> all = Files.walk(dir)) {
                for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) {
                    Files.deleteIfExists(p);
                }
            }
        }
    }

    @Test
    void headlessJvmGetsTheMessageAndKeepsWorking() throws Exception {
        Map<String, String> env = new HashMap<>();
        env.put("DISPLAY", null);
        ChildJvm.Result r = ChildJvm.run(Child.class, env, Duration.ofSeconds(60), "headless", "-");
        System.out.println(r);
        assertFalse(r.timedOut, r.toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertAll(
                () -> assertEquals("true", ChildReport.value(r.out, "headless"), r.out),
                () -> assertEquals("Could not get drawing surface info\n", ChildReport.segment(r.out, "first"), r.out),
                () -> assertEquals("Could not get drawing surface info\n", ChildReport.segment(r.out, "second"), r.out),
                () -> assertEquals("Could not get drawing surface info\n", ChildReport.segment(r.out, "dropped"), r.out),
                () -> assertEquals("true", ChildReport.value(r.out, "collected"), "component kept alive\n" + r.out),
                () -> assertEquals("", ChildReport.segment(r.out, "api"), r.out),
                () -> assertEquals("123456", ChildReport.value(r.out, "drawn"), r.out),
                () -> assertEquals("HeadlessException", ChildReport.value(r.out, "frame"), r.out));
    }

    /** Where no X sink can open its display, the overlay fails with one error instead of playing blind. */
    @Test
    void withoutAnyDisplayTheOverlayFailsWithOneError() throws Exception {
        Map<String, String> env = new HashMap<>();
        env.put("DISPLAY", null);
        String clip = SolidClip.create(dir, RED, 2).toUri().toString();
        ChildJvm.Result r = ChildJvm.run(Child.class, env, Duration.ofSeconds(60), "no-display", clip);
        System.out.println(r);
        assertFalse(r.timedOut, r.toString());
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        assertAll(
                () -> assertEquals("xvimagesink", ChildReport.value(r.out, "sink"), r.out),
                () -> assertEquals("true", ChildReport.value(r.out, "error"), r.out),
                () -> assertEquals("1", ChildReport.value(r.out, "errors"), r.out),
                () -> assertEquals("0", ChildReport.value(r.out, "endOfStream"), r.out));
    }

    @Test
    void withoutXvimagesinkPlaybinUsesItsOwnVideoOutput() throws Exception {
        Path plugins = dir.resolve("plugins");
        Path registry = dir.resolve("registry.bin");
        pluginsWithout("xvimagesink", plugins);
        Map<String, String> env = new HashMap<>();
        env.put("GST_PLUGIN_SYSTEM_PATH", plugins.toString());
        env.put("GST_PLUGIN_SYSTEM_PATH_1_0", null);
        env.put("GST_PLUGIN_PATH", null);
        env.put("GST_PLUGIN_PATH_1_0", null);
        env.put("GST_REGISTRY", registry.toString());
        env.put("GST_REGISTRY_1_0", null);
        // The plugin set really lacks the sink, and still plays.
        assertNotEquals(0, inspect(env, "xvimagesink"), "xvimagesink is still found");
        assertEquals(0, inspect(env, "playbin"), "playbin is gone too");

        try (XServer x = XServer.start()) {
            String clip = SolidClip.create(dir, RED, 3).toUri().toString();
            ChildJvm.Result r = OverlayWindowTest.runChild(x, Child.class, env, "no-xvimagesink", clip);
            assertEquals("Could not set X overlay!", ChildReport.segment(r.out, "bind"), r.out);
            assertEquals("true", ChildReport.value(r.out, "endOfStream"), r.out);
            assertEquals("0", ChildReport.value(r.out, "errors"), r.out);
            // The window was stored all the same, and the sink playbin chose asked for one.
            assertAll(OverlayWindowTest.filled(r, "fallback"));
        }
    }

    @Test
    void javaPlayerRefusesWhatCannotWork() throws Exception {
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            assertThrows(NullPointerException.class, () -> player.useOverlayOutput(null));
            // A Swing component has no native window of its own.
            assertThrows(IllegalArgumentException.class, () -> player.useOverlayOutput(new javax.swing.JPanel()));
            assertThrows(IllegalArgumentException.class, () -> player.setVideoWindow(new javax.swing.JPanel()));
            player.open(Media.uri("short.ogg"));
            assertThrows(IllegalStateException.class, () -> player.useOverlayOutput(new Canvas()));
        }
        GstMediaDecodingPlayer closed = new GstMediaDecodingPlayer();
        closed.close();
        assertThrows(IllegalStateException.class, () -> closed.setVideoWindow(new Canvas()));
    }

    @Test
    void componentDoesNotKeepAClosedPlayer() throws Exception {
        Canvas first = new Canvas();
        Canvas second = new Canvas();
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        try {
            player.useOverlayOutput(first);
            assertSame(first, player.getVideoWindow());
            assertEquals(1, first.getHierarchyListeners().length);
            player.setVideoWindow(second);
            assertSame(second, player.getVideoWindow());
            assertEquals(0, first.getHierarchyListeners().length);
            assertEquals(1, second.getHierarchyListeners().length);
        } finally {
            player.close();
        }
        assertEquals(0, second.getHierarchyListeners().length);
        assertNull(player.getVideoWindow());
    }

    /** Exit code of gst-inspect-1.0 for {@code element} under {@code env}. */
    private static int inspect(Map<String, String> env, String element) throws Exception {
        ProcessBuilder pb = new ProcessBuilder("gst-inspect-1.0", element).redirectErrorStream(true);
        env.forEach((k, v) -> {
            if (v == null) {
                pb.environment().remove(k);
            } else {
                pb.environment().put(k, v);
            }
        });
        Process p = pb.start();
        p.getInputStream().readAllBytes();
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "gst-inspect-1.0 hung");
        return p.exitValue();
    }

    /** Fills {@code target} with links to every plugin of the installation but {@code element}'s. */
    private static void pluginsWithout(String element, Path target) throws Exception {
        Process p = new ProcessBuilder("gst-inspect-1.0", element).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(60, TimeUnit.SECONDS));
        Path file = out.lines().map(String::trim).filter(l -> l.startsWith("Filename"))
                .map(l -> Path.of(l.substring("Filename".length()).trim())).findFirst().orElse(null);
        assertNotNull(file, "no plugin file for " + element + ":\n" + out);
        Files.createDirectories(target);
        try (Stream<Path> all = Files.list(file.getParent())) {
            for (Path plugin : (Iterable<Path>) all::iterator) {
                if (plugin.toString().endsWith(".so") && !plugin.equals(file)) {
                    Files.createSymbolicLink(target.resolve(plugin.getFileName()), plugin);
                }
            }
        }
    }

    /** Runs in a JVM without a display, or on the test's X server. */
    public static final class Child {
        public static void main(String[] args) {
            try {
                run(args[0], args[1]);
            } catch (Throwable t) {
                t.printStackTrace();
                System.exit(2);
            }
            System.exit(0);
        }

        static void run(String mode, String uri) throws Exception {
            switch (mode) {
            case "headless": {
                ChildReport.report("headless", GraphicsEnvironment.isHeadless());
                GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
                ByteBuffer h = OverlayWindowTest.Child.handle(player);
                GstMediaDecodingPlayer.configureVideoSink(h, true);
                ChildReport.begin("first");
                GstMediaDecodingPlayer.setVideoSinkWindow(h, new Canvas());
                ChildReport.end("first");
                ChildReport.begin("second");
                GstMediaDecodingPlayer.setVideoSinkWindow(h, new Canvas());
                ChildReport.end("second");
                // The surface is freed too: it holds a global reference to its component.
                Canvas dropped = new Canvas();
                WeakReference<Canvas> ref = new WeakReference<>(dropped);
                ChildReport.begin("dropped");
                GstMediaDecodingPlayer.setVideoSinkWindow(h, dropped);
                ChildReport.end("dropped");
                dropped = null;
                for (int i = 0; i < 100 && ref.get() != null; i++) {
                    System.gc();
                    Thread.sleep(10);
                }
                ChildReport.report("collected", ref.get() == null);
                GstMediaDecodingPlayer other = new GstMediaDecodingPlayer();
                ChildReport.begin("api");
                other.useOverlayOutput(new Canvas());
                ChildReport.end("api");
                // AWT is as usable as a headless AWT is.
                BufferedImage image = new BufferedImage(8, 8, BufferedImage.TYPE_INT_RGB);
                Graphics2D g = image.createGraphics();
                g.setColor(new Color(0x123456));
                g.fillRect(0, 0, 8, 8);
                g.dispose();
                ChildReport.report("drawn", String.format("%06x", image.getRGB(4, 4) & 0xffffff));
                try {
                    new Frame().dispose();
                    ChildReport.report("frame", "created");
                } catch (HeadlessException e) {
                    ChildReport.report("frame", "HeadlessException");
                }
                other.close();
                player.close();
                break;
            }
            case "no-display": {
                EventLog log = new EventLog();
                GstMediaDecodingPlayer player = OverlayWindowTest.Child.player(log);
                player.useOverlayOutput(new Canvas());
                ChildReport.report("sink", player.getOverlaySinkName());
                player.open(uri);
                player.start();
                ChildReport.report("error", log.await("error", Duration.ofSeconds(30)));
                player.close(); // what the loop had to deliver is delivered
                ChildReport.report("errors", log.count("error"));
                ChildReport.report("endOfStream", log.count("endOfStream"));
                break;
            }
            case "no-xvimagesink": {
                EventLog log = new EventLog();
                OverlayProbe probe = new OverlayProbe(false);
                probe.show();
                GstMediaDecodingPlayer player = OverlayWindowTest.Child.player(log);
                ChildReport.begin("bind");
                player.useOverlayOutput(probe.canvas);
                ChildReport.end("bind");
                player.open(uri);
                player.start();
                OverlayWindowTest.Child.awaitOrFail(log, "started");
                probe.awaitCoverage(RED, OverlayWindowTest.FILLED, Duration.ofSeconds(8)).report("fallback");
                ChildReport.report("endOfStream", log.await("endOfStream", Duration.ofSeconds(30)));
                ChildReport.report("errors", log.count("error"));
                player.close();
                probe.dispose();
                break;
            }
            default:
                throw new IllegalArgumentException(mode);
            }
        }
    }
}
