package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Where the jar finds libjnmgst.so: child JVMs run a copy of the jar from folders laid out as
 * an install would, with no library-path option.
 */
class LibraryLoadingTest {
    /** Loads the library and starts GStreamer; says how it went. */
    public static final class Probe {
        public static void main(String[] args) {
            try {
                GstVideoSystem.initialize();
            } catch (UnsatisfiedLinkError e) {
                System.out.println("not loaded: " + e.getMessage());
                System.exit(3);
            }
            System.out.println("loaded " + GstVideoSystem.getVersion());
        }
    }

    private static Path builtLibrary() {
        return Paths.get(System.getProperty("java.library.path").split(File.pathSeparator)[0],
                NativeLibrary.FILE_NAME);
    }

    private static Path builtJar() {
        for (String entry : System.getProperty("jnm.test.classpath").split(File.pathSeparator)) {
            if (Paths.get(entry).getFileName().toString().startsWith("jnm-gstreamer")) {
                return Paths.get(entry);
            }
        }
        throw new AssertionError("no jnm-gstreamer jar on " + System.getProperty("jnm.test.classpath"));
    }

    private static Path testJar() {
        for (String entry : System.getProperty("jnm.test.classpath").split(File.pathSeparator)) {
            if (Paths.get(entry).getFileName().toString().startsWith("jnm-tests")) {
                return Paths.get(entry);
            }
        }
        throw new AssertionError("no test jar on " + System.getProperty("jnm.test.classpath"));
    }

    /**
     * The probe with {@code jar} (and the test classes) on the class path, in {@code cwd}. The
     * library path is an empty folder unless an option sets it, so that a copy installed on
     * the machine (the package test's, say) is never what loads.
     */
    private static String[] probe(Path jar, Path cwd, String... jvmOptions) throws Exception {
        List<String> cmd = new ArrayList<>();
        cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        cmd.add("-Xcheck:jni");
        if (List.of(jvmOptions).stream().noneMatch(o -> o.startsWith("-Djava.library.path="))) {
            cmd.add("-Djava.library.path=" + Files.createDirectories(cwd.resolve("no-libraries")));
        }
        cmd.addAll(List.of(jvmOptions));
        cmd.add("-cp");
        cmd.add(jar + File.pathSeparator + testJar());
        cmd.add(Probe.class.getName());
        ProcessBuilder pb = new ProcessBuilder(cmd).directory(cwd.toFile()).redirectErrorStream(true);
        pb.environment().remove("LD_LIBRARY_PATH");
        Path out = Files.createTempFile("jnm-probe", ".txt");
        pb.redirectOutput(out.toFile());
        Process p = pb.start();
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "probe did not end");
        String text = new String(Files.readAllBytes(out), StandardCharsets.UTF_8);
        Files.delete(out);
        assertFalse(text.contains("WARNING in native method"), text);
        return new String[] {Integer.toString(p.exitValue()), text};
    }

    private static Path copy(Path file, Path dir) throws IOException {
        Files.createDirectories(dir);
        return Files.copy(file, dir.resolve(file.getFileName()));
    }

    /** Layouts in which the jar must find the library by itself. */
    @ParameterizedTest
    @ValueSource(strings = {"beside the jar", "installed tree"})
    void findsTheLibraryWithoutALibraryPath(String layout, @TempDir Path dir) throws Exception {
        Path jar;
        if (layout.equals("beside the jar")) {
            jar = copy(builtJar(), dir.resolve("app"));
            copy(builtLibrary(), dir.resolve("app"));
        } else {
            jar = copy(builtJar(), dir.resolve("usr/share/java"));
            copy(builtLibrary(), dir.resolve("usr/lib/jni"));
        }
        String[] r = probe(jar, dir);
        assertEquals("0", r[0], r[1]);
        assertTrue(r[1].contains("loaded " + BuildConfig.VERSION), r[1]);
    }

    @Test
    void theLibraryPropertyTakesARelativePath(@TempDir Path dir) throws Exception {
        Path jar = copy(builtJar(), dir.resolve("java"));
        copy(builtLibrary(), dir.resolve("native/x"));
        Path cwd = Files.createDirectories(dir.resolve("work"));
        String[] r = probe(jar, cwd, "-Dcorvane.jnm.library=../native/x/" + NativeLibrary.FILE_NAME);
        assertEquals("0", r[0], r[1]);
        assertTrue(r[1].contains("loaded "), r[1]);
    }

    @Test
    void aPropertyThatNamesNoFileSaysSo(@TempDir Path dir) throws Exception {
        Path jar = copy(builtJar(), dir.resolve("app"));
        copy(builtLibrary(), dir.resolve("app")); // present, but the property wins
        String[] r = probe(jar, dir, "-Dcorvane.jnm.library=nowhere/libjnmgst.so");
        assertEquals("3", r[0], r[1]);
        assertTrue(r[1].contains("corvane.jnm.library names nowhere/libjnmgst.so, which is not a file"), r[1]);
    }

    @Test
    void whenNothingIsFoundTheErrorListsThePlacesSearched(@TempDir Path dir) throws Exception {
        Path jar = copy(builtJar(), dir.resolve("lonely"));
        String[] r = probe(jar, dir, "-Djava.library.path=" + dir.resolve("empty"));
        assertEquals("3", r[0], r[1]);
        assertTrue(r[1].contains("no " + NativeLibrary.FILE_NAME + " in "), r[1]);
        assertTrue(r[1].contains(dir.resolve("empty").toString()), r[1]);
        assertTrue(r[1].contains(dir.resolve("lonely").toString()), r[1]);
        assertTrue(r[1].contains(BuildConfig.INSTALL_LIBRARY_DIR), r[1]);
    }

    /** A library that is found but cannot be loaded is reported as such, not skipped. */
    @Test
    void aBrokenLibraryIsReportedNotPassedOver(@TempDir Path dir) throws Exception {
        Path jar = copy(builtJar(), dir.resolve("usr/share/java"));
        Path broken = dir.resolve("usr/share/java").resolve(NativeLibrary.FILE_NAME);
        Files.write(broken, "not a shared object".getBytes(StandardCharsets.US_ASCII));
        copy(builtLibrary(), dir.resolve("usr/lib/jni"));
        String[] r = probe(jar, dir);
        assertEquals("3", r[0], r[1]);
        assertTrue(r[1].contains(broken.toString()), r[1]);
        assertFalse(r[1].contains("no " + NativeLibrary.FILE_NAME + " in "), r[1]);
    }

    /** java.library.path comes first, as for System.loadLibrary. */
    @Test
    void theLibraryPathComesBeforeTheJarsFolder(@TempDir Path dir) throws Exception {
        Path jar = copy(builtJar(), dir.resolve("app"));
        Files.write(dir.resolve("app").resolve(NativeLibrary.FILE_NAME), new byte[16]);
        copy(builtLibrary(), dir.resolve("lib"));
        String[] r = probe(jar, dir, "-Djava.library.path=" + dir.resolve("lib"));
        assertEquals("0", r[0], r[1]);
    }
}
