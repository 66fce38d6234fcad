package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.Media;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The README's controls program, taken from the README itself: it compiles against the
 * library's jar alone and, run as the README says (the jar finds the library beside itself),
 * plays a clip to its end with the output it describes.
 */
class ReadmeExampleTest {
    private static final Pattern JAVA_BLOCK = Pattern.compile("```java\n(.*?)```", Pattern.DOTALL);

    static String programFromReadme() throws Exception {
        Path readme = Paths.get(System.getProperty("jnm.source.dir"), "README.md");
        String text = Files.readString(readme);
        Matcher m = JAVA_BLOCK.matcher(text);
        while (m.find()) {
            if (m.group(1).contains("public class Play ")) {
                return m.group(1);
            }
        }
        return null;
    }

    @Test
    void readmeProgramCompilesAndPlaysAClipToTheEnd(@TempDir Path dir) throws Exception {
        String program = programFromReadme();
        assertNotNull(program, "README has no Java block with `public class Play`");
        Files.writeString(dir.resolve("Play.java"), program);
        String jar = System.getenv("JNM_JAR");
        assertNotNull(jar, "JNM_JAR not set");

        JavaCompiler javac = ToolProvider.getSystemJavaCompiler();
        ByteArrayOutputStream diagnostics = new ByteArrayOutputStream();
        int compiled = javac.run(null, diagnostics, diagnostics, "-Xlint:all", "-Werror", "-cp", jar, "-d",
                dir.toString(),
                dir.resolve("Play.java").toString());
        assertEquals(0, compiled, diagnostics.toString(StandardCharsets.UTF_8));

        Path out = dir.resolve("out.txt");
        Process p = new ProcessBuilder(Paths.get(System.getProperty("java.home"), "bin", "java").toString(),
                "-Xcheck:jni", "-cp", jar + ":" + dir, "Play", Media.file("sample.mkv").toString()).redirectErrorStream(true).redirectOutput(out.toFile())
                .start();
        assertTrue(p.waitFor(60, TimeUnit.SECONDS), "Play did not end");
        String output = Files.readString(out);
        System.out.println(output);
        assertEquals(0, p.exitValue(), output);
        assertFalse(output.contains("WARNING in native method"), output);
        List<String> lines = output.lines().filter(l -> l.contains(" -> ") || l.startsWith("at "))
                .collect(java.util.stream.Collectors.toList());
        // The 3 s sample: opening, playing, four or five half-second positions, the end.
        assertEquals(List.of("NEW -> OPENING", "OPENING -> PLAYING"), lines.subList(0, 2), output);
        assertEquals("PLAYING -> ENDED", lines.get(lines.size() - 2), output);
        assertEquals("ENDED -> CLOSED", lines.get(lines.size() - 1), output);
        long positions = lines.stream().filter(l -> l.matches("at \\d+\\.\\d s")).count();
        assertTrue(positions >= 4 && positions <= 6, output);
    }
}
