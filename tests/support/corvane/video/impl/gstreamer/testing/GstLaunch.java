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

/** Makes test media with {@code gst-launch-1.0}, with a bounded wait. */
public final class GstLaunch {
    private GstLaunch() {}

    /**
     * Runs {@code gst-launch-1.0 -q} on {@code pipeline}, whose last element must write to
     * {@code "location=" + out} (written through a temporary name, so a failed run leaves no
     * file), unless {@code out} exists already. Returns {@code out}.
     */
    public static Path make(Path out, String... pipeline) throws IOException, InterruptedException {
        if (Files.isRegularFile(out)) {
            return out;
        }
        Path tmp = out.resolveSibling(out.getFileName() + ".part");
        List<String> cmd = new ArrayList<>(List.of("gst-launch-1.0", "-q"));
        for (String a : pipeline) {
            cmd.add(a.replace("location=" + out, "location=" + tmp));
        }
        run(cmd);
        if (!Files.isRegularFile(tmp)) {
            throw new IOException("gst-launch-1.0 wrote nothing: " + cmd);
        }
        Files.move(tmp, out, StandardCopyOption.REPLACE_EXISTING);
        return out;
    }

    /** Runs a command and fails with its output when it fails or takes over two minutes. */
    public static String run(List<String> cmd) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        byte[] output = p.getInputStream().readAllBytes();
        if (!p.waitFor(120, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new IOException("timed out: " + cmd);
        }
        String text = new String(output, StandardCharsets.UTF_8);
        if (p.exitValue() != 0) {
            throw new IOException("failed (" + p.exitValue() + "): " + cmd + "\n" + text);
        }
        return text;
    }

    /** {@code make} with the pipeline given as one space-separated string (no quoting). */
    public static Path make(Path out, String pipeline) throws IOException, InterruptedException {
        return make(out, Arrays.stream(pipeline.trim().split("\\s+")).toArray(String[]::new));
    }
}
