package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.player.Main;
import java.io.File;
import java.time.Duration;
import java.nio.file.Paths;
import java.util.Map;
import java.util.function.Consumer;
import java.util.jar.JarFile;
import org.junit.jupiter.api.Test;

/** What the API documentation promises about calls in the wrong state, and the version. */
class ApiContractTest {
    private static final Map<String, Consumer<GstMediaDecodingPlayer>> CONTROLS = Map.of(
            "start", GstMediaDecodingPlayer::start,
            "pause", GstMediaDecodingPlayer::pause,
            "seek", p -> p.seek(1_000_000L),
            "rewind", GstMediaDecodingPlayer::rewind,
            "frameStep", p -> p.frameStep(1));

    @Test
    void controlsNeedAnOpenPlayerAndQueriesAnswerWithoutOne() {
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        try {
            CONTROLS.forEach((name, call) ->
                    assertThrows(IllegalStateException.class, () -> call.accept(player), name + " before open"));
            assertEquals(-1, player.getPosition());
            assertEquals(-1, player.getDuration());
            assertNull(player.getVideoFormat());
            assertNull(player.getFrameImage());
            assertNull(player.getVideoWindow());
            assertFalse(player.isClosed());
            assertThrows(NullPointerException.class, () -> player.addListener(null));
            player.removeListener(new PlayerListener() {}); // never added: ignored
            assertThrows(IllegalArgumentException.class, () -> player.frameStep(0));
        } finally {
            player.close();
        }
        assertTrue(player.isClosed());
        CONTROLS.forEach((name, call) ->
                assertThrows(IllegalStateException.class, () -> call.accept(player), name + " after close"));
        assertThrows(IllegalStateException.class, () -> player.useFrameOutput((p, f) -> { }));
        assertEquals(-1, player.getPosition());
        assertEquals(-1, player.getDuration());
        player.close(); // idempotent
    }

    @Test
    void aSinkBelongsToOnePlayer() {
        try (GstMediaDecodingPlayer a = new GstMediaDecodingPlayer();
             GstMediaDecodingPlayer b = new GstMediaDecodingPlayer()) {
            AudioSink sink = new JavaSoundAudioSink();
            a.setAudioSink(sink);
            assertThrows(IllegalStateException.class, () -> b.setAudioSink(sink));
        }
    }

    @Test
    void theVersionIsTheJarsImplementationVersion() throws Exception {
        String jar = null;
        for (String entry : System.getProperty("jnm.test.classpath").split(File.pathSeparator)) {
            if (Paths.get(entry).getFileName().toString().startsWith("jnm-gstreamer")) {
                jar = entry;
            }
        }
        assertTrue(jar != null, "no jnm-gstreamer jar on the class path");
        try (JarFile file = new JarFile(jar)) {
            String manifestVersion = file.getManifest().getMainAttributes().getValue("Implementation-Version");
            assertEquals(manifestVersion, GstVideoSystem.getVersion());
            assertTrue(jar.endsWith("jnm-gstreamer-" + manifestVersion + ".jar"), jar);
        }
        assertTrue(GstVideoSystem.getVersion().matches("\\d+\\.\\d+\\.\\d+"), GstVideoSystem.getVersion());
    }

    @Test
    void jnmPlayReportsTheLibrarysVersion() throws Exception {
        ChildJvm.Result r = ChildJvm.run(Main.class, Map.of(), Duration.ofSeconds(60), "--version");
        assertEquals(0, r.exitCode, r.toString());
        assertEquals("jnm-play " + GstVideoSystem.getVersion() + "\n", r.out, r.toString());
    }
}
