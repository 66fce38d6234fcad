package corvane.video.impl.gstreamer.testing;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** Clips a test makes for itself with gst-launch-1.0, kept in a directory by name. */
public final class TestClips {
    private TestClips() {}

    /**
     * {@code dir/name}, made by {@code gst-launch-1.0 -q PIPELINE ! filesink} unless it exists.
     * The pipeline is given as separate arguments, as on a command line.
     */
    public static Path make(Path dir, String name, String... pipeline) throws IOException, InterruptedException {
        Path file = dir.resolve(name);
        if (Files.isRegularFile(file)) {
            return file;
        }
        Path tmp = dir.resolve(name + ".tmp");
        List<String> cmd = new ArrayList<>(List.of("gst-launch-1.0", "-q"));
        cmd.addAll(Arrays.asList(pipeline));
        cmd.addAll(List.of("!", "filesink", "location=" + tmp));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(120, TimeUnit.SECONDS) || p.exitValue() != 0 || !Files.isRegularFile(tmp)) {
            p.destroyForcibly();
            throw new IOException("could not make " + file + " with " + cmd + ":\n" + out);
        }
        Files.move(tmp, file, StandardCopyOption.ATOMIC_MOVE);
        return file;
    }
}
