package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.Handles;
import corvane.video.impl.gstreamer.testing.Media;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import tev.media.NativeMediaSystemException;

/** Creating, opening, running, closing and releasing players, natively and through the API. */
class PlayerLifecycleTest {
    private static final Duration WAIT = Duration.ofSeconds(20);

    private static Thread startLoop(ByteBuffer h) {
        Thread t = new Thread(() -> GstMediaDecodingPlayer.gMainLoopRun(h), "test-loop");
        t.setDaemon(true);
        t.start();
        return t;
    }

    @Test
    void closeEndsGMainLoopRunAndReleasePrintsGstRelease() throws Exception {
        EventLog log = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.addListener(log);
            ByteBuffer h = Handles.take(player);
            GstMediaDecodingPlayer.open(h, Media.uri("short.ogg"));
            Thread loop = startLoop(h);
            assertTrue(log.await("opened", WAIT), log.toString());
            GstMediaDecodingPlayer.close(h);
            loop.join(WAIT.toMillis());
            assertFalse(loop.isAlive(), "gMainLoopRun did not return after close");
            assertEquals(List.of("opened"), log.names(), "READY to NULL calls nothing");
            GstMediaDecodingPlayer.release(h);
        });
        assertEquals("gst release\n", out.out, out.toString());
    }

    @Test
    void closeOnANeverOpenedPlayerLeavesTheLoopRunning() throws Exception {
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.addListener(log);
            ByteBuffer h = Handles.take(player);
            Thread loop = startLoop(h);
            GstMediaDecodingPlayer.close(h);
            loop.join(700);
            assertTrue(loop.isAlive(), "close on a NULL pipeline must not end the loop");
            // Opening and closing for real ends it.
            GstMediaDecodingPlayer.open(h, Media.uri("short.ogg"));
            assertTrue(log.await("opened", WAIT), log.toString());
            GstMediaDecodingPlayer.close(h);
            loop.join(WAIT.toMillis());
            assertFalse(loop.isAlive());
            GstMediaDecodingPlayer.release(h);
        });
    }

    @Test
    void nullHandlesDoNothingAndQueriesReturnMinusOne() throws Exception {
        FdCapture.Output out = FdCapture.capture(() -> {
            GstVideoSystem.initialize();
            GstMediaDecodingPlayer.configureVideoSink(null, false);
            GstMediaDecodingPlayer.configureVideoSink(null, true);
            GstMediaDecodingPlayer.setAudioSink(null, null);
            GstMediaDecodingPlayer.open(null, "file:///nothing");
            GstMediaDecodingPlayer.start(null);
            GstMediaDecodingPlayer.stop(null);
            GstMediaDecodingPlayer.seek(null, 0);
            GstMediaDecodingPlayer.rewind(null);
            GstMediaDecodingPlayer.frameStep(null, 1);
            GstMediaDecodingPlayer.clear(null);
            GstMediaDecodingPlayer.close(null);
            GstMediaDecodingPlayer.gMainLoopRun(null);
            assertEquals(-1, GstMediaDecodingPlayer.getPosition(null));
            assertEquals(-1, GstMediaDecodingPlayer.getDuration(null));
            GstMediaDecodingPlayer.release(null);
        });
        assertEquals("gst release\n", out.out, out.toString());
    }

    @Test
    void queriesAreMinusOneWhileOnlyReady() throws Exception {
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                assertEquals(-1, player.getPosition());
                player.open(Media.uri("short.mkv"));
                assertTrue(log.await("opened", WAIT));
                assertEquals(-1, player.getPosition());
                assertEquals(-1, player.getDuration());
            }
        });
    }

    @Test
    void theApiRefusesMisuseInsteadOfPassingStaleHandles() throws Exception {
        FdCapture.capture(() -> {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            assertThrows(IllegalStateException.class, player::start, "start before open");
            player.open(Media.uri("short.ogg"));
            assertThrows(IllegalStateException.class, () -> player.open(Media.uri("short.ogg")));
            assertThrows(IllegalStateException.class, () -> player.useFrameOutput((p, f) -> { }));
            player.close();
            player.close(); // idempotent
            assertThrows(IllegalStateException.class, player::start);
            assertThrows(IllegalStateException.class, () -> player.seek(0));
            assertEquals(-1, player.getPosition());
            assertEquals(-1, player.getDuration());
        });
    }

    @Test
    void aPlayerDroppedWithoutCloseStaysAliveWhileItPlays() throws Exception {
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.open(Media.uri("short.ogg"));
            player.start();
            player = null;
            for (int i = 0; i < 5; i++) {
                System.gc();
                Thread.sleep(50);
            }
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        });
    }

    @Test
    void openThrowsWhenNoPlaybinCanBeMade(@TempDir Path dir) throws Exception {
        Path emptyPlugins = Files.createDirectory(dir.resolve("plugins"));
        Map<String, String> env = new HashMap<>();
        env.put("GST_PLUGIN_SYSTEM_PATH_1_0", emptyPlugins.toString());
        env.put("GST_PLUGIN_SYSTEM_PATH", emptyPlugins.toString());
        env.put("GST_PLUGIN_PATH_1_0", emptyPlugins.toString());
        env.put("GST_PLUGIN_PATH", emptyPlugins.toString());
        env.put("GST_REGISTRY_1_0", dir.resolve("registry.bin").toString());
        env.put("GST_REGISTRY", dir.resolve("registry.bin").toString());
        ChildJvm.Result r = ChildJvm.run(LifecycleScenarios.OpenOnly.class, env, Duration.ofSeconds(60),
                Media.uri("short.ogg"));
        assertEquals(0, r.exitCode, r.toString());
        assertTrue(r.out.contains("threw: " + NativeMediaSystemException.class.getName()
                + ": Could not prepare playback engine\n"), r.toString());
        assertTrue(r.out.contains("gst release\n"), r.toString());
        assertFalse(r.jniWarnings(), r.toString());
    }

    /**
     * Streaming threads that the frame path attached are detached when they exit, so a
     * program whose main returns after close ends by itself, and soon.
     */
    @Test
    void theJvmExitsSoonAfterMainReturns() throws Exception {
        ChildJvm.Result r = ChildJvm.run(LifecycleScenarios.PlayAndReturn.class, Map.of(),
                Duration.ofSeconds(60), Media.uri("short.ogg"));
        long exitedAt = System.currentTimeMillis();
        assertFalse(r.timedOut, "the JVM did not exit after main returned:\n" + r);
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.jniWarnings(), r.toString());
        // 25 frames; the first is shown twice (preroll, then playing).
        assertTrue(r.out.contains("frames 25\n") || r.out.contains("frames 26\n"), r.toString());
        long returnedAt = r.out.lines().filter(l -> l.startsWith("main returns at "))
                .mapToLong(l -> Long.parseLong(l.substring("main returns at ".length()))).findFirst()
                .orElseThrow();
        long exitMillis = exitedAt - returnedAt;
        System.out.println("JVM exit after main returned: " + exitMillis + " ms");
        assertTrue(exitMillis < 5_000, "exit took " + exitMillis + " ms");
    }
}
