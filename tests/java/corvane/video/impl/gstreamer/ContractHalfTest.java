package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import corvane.video.impl.gstreamer.testing.XServer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * The library against a Java half that has only the natives and callbacks its contract names
 * (tests/contract, compiled apart from ours and run in a JVM whose class path holds nothing
 * else). Every scenario must pass, with no missing-method error, and the library may write
 * nothing on standard output but its own diagnostic texts.
 */
class ContractHalfTest {
    /**
     * The lines on standard output that are not the library's own texts for these scenarios:
     * "gst release", and "Error: TEXT DEBUG" (GStreamer's debug text holds one line break). The
     * JVM's own report of a changed signal handler (-Xcheck:jni, caused by GLib's networking
     * module) is the JDK's and is skipped.
     */
    private static List<String> foreign(String stdout) {
        List<String> out = new ArrayList<>();
        boolean debugGoesOn = false;
        boolean jvmReport = false;
        for (String line : stdout.split("\n")) {
            if (jvmReport) {
                jvmReport = !line.equals("Consider using jsig library.");
                continue;
            }
            if (line.equals("Warning: SIGPIPE handler modified!")) {
                jvmReport = true;
                continue;
            }
            if (line.startsWith("Error: ")) {
                debugGoesOn = true;
                continue;
            }
            if (debugGoesOn) {
                debugGoesOn = false;
                continue;
            }
            if (!line.isEmpty() && !line.equals("gst release")) {
                out.add(line);
            }
        }
        return out;
    }

    private static List<String> run(String display) throws Exception {
        Path results = Files.createTempFile("jnm-contract", ".txt");
        Path out = Files.createTempFile("jnm-contract-out", ".txt");
        Path err = Files.createTempFile("jnm-contract-err", ".txt");
        List<String> cmd = List.of(Paths.get(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-cp", System.getenv("JNM_CONTRACT_JAR"),
                "corvane.video.impl.gstreamer.ContractDriver", System.getenv("JNM_LIB_FILE"),
                System.getProperty("jnm.media.dir"), results.toString());
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectOutput(out.toFile()).redirectError(err.toFile());
        pb.environment().remove("DISPLAY");
        if (display != null) {
            pb.environment().put("DISPLAY", display);
        }
        Process p = pb.start();
        if (!p.waitFor(240, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            fail("the contract half hung; results so far:\n" + Files.readString(results));
        }
        String stdout = Files.readString(out, StandardCharsets.UTF_8);
        String stderr = Files.readString(err, StandardCharsets.UTF_8);
        String context = "\n--- results ---\n" + Files.readString(results) + "--- stdout ---\n" + stdout
                + "--- stderr ---\n" + stderr;
        assertEquals(0, p.exitValue(), "exit status" + context);
        assertFalse(stderr.contains("NoSuchMethodError") || stderr.contains("ERROR: AddressSanitizer")
                || stderr.contains("runtime error:"), context);
        List<String> unexpected = foreign(stdout);
        assertTrue(unexpected.isEmpty(), "lines on standard output that are not the library's own: "
                + unexpected + context);
        List<String> lines = Files.readAllLines(results);
        for (String line : lines) {
            assertTrue(line.endsWith(": ok"), line + context);
        }
        assertTrue(stdout.contains("gst release\n"), "release prints its line" + context);
        assertTrue(stdout.contains("Error: Resource not found."), "the bus error line" + context);
        Files.deleteIfExists(results);
        Files.deleteIfExists(out);
        Files.deleteIfExists(err);
        return lines;
    }

    @Test
    void everyScenarioPassesHeadless() throws Exception {
        List<String> lines = run(null);
        assertEquals(6, lines.size(), "every headless scenario ran: " + lines);
    }

    @Test
    void theOverlayDrawsIntoAWindow() throws Exception {
        try (XServer x = XServer.start()) {
            List<String> lines = run(x.display());
            assertTrue(lines.stream().anyMatch(l -> l.startsWith("overlay into a window")), lines.toString());
        }
    }
}
