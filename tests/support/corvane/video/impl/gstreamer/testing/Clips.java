package corvane.video.impl.gstreamer.testing;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** Media a test makes for itself with gst-launch-1.0. */
public final class Clips {
    private Clips() {}

    /**
     * Runs {@code pipeline} (gst-launch syntax, elements and properties separated by spaces,
     * no quoting) with {@code OUT} replaced by {@code out}, and returns {@code out}.
     */
    public static Path make(Path out, String pipeline) throws IOException, InterruptedException {
        if (Files.isRegularFile(out)) {
            return out;
        }
        Path partial = out.resolveSibling(out.getFileName() + ".part");
        List<String> command = new ArrayList<>(List.of("gst-launch-1.0", "-q"));
        for (String word : pipeline.trim().split("\\s+")) {
            command.add(word.equals("location=OUT") ? "location=" + partial : word);
        }
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        byte[] output = p.getInputStream().readAllBytes();
        assertTrue(p.waitFor(120, TimeUnit.SECONDS), "gst-launch did not end: " + command);
        assertEquals(0, p.exitValue(), command + "\n" + new String(output, StandardCharsets.UTF_8));
        Files.move(partial, out);
        return out;
    }

    /** Whether every one of the elements exists here. */
    public static boolean have(String... elements) throws IOException, InterruptedException {
        for (String e : elements) {
            Process p = new ProcessBuilder("gst-inspect-1.0", "--exists", e).start();
            if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0) {
                return false;
            }
        }
        return true;
    }

    static String join(String... parts) {
        return String.join(" ", Arrays.asList(parts));
    }
}
