package corvane.video.impl.gstreamer.testing;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;

/**
 * GStreamer's RTSP server (tests/support/rtsp/rtsp-server.py, through Debian's python3-gi and
 * gir1.2-gst-rtsp-server-1.0) serving one MP4 file, or a live stream, at
 * rtsp://127.0.0.1:PORT/clip.
 */
public final class RtspServer implements AutoCloseable {
    private final Process process;
    private final int port;

    /** Serves {@code mp4} (H.264 and AAC); every client may seek in it. */
    public RtspServer(Path mp4) throws IOException {
        this(mp4.toString());
    }

    /** A live stream, like a camera's: H.264 made as it is sent, in which no client can seek. */
    public static RtspServer live() throws IOException {
        return new RtspServer("--live");
    }

    private RtspServer(String what) throws IOException {
        Path script = Paths.get(System.getProperty("jnm.source.dir"), "tests", "support", "rtsp", "rtsp-server.py");
        // Debian's interpreter, where python3-gi is installed (not one that a PATH may put first).
        String python = Files.isExecutable(Paths.get("/usr/bin/python3")) ? "/usr/bin/python3" : "python3";
        process = new ProcessBuilder(python, script.toString(), what)
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        String line = out.readLine();
        if (line == null) {
            process.destroyForcibly();
            throw new IOException("the RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0?)");
        }
        port = Integer.parseInt(line.trim());
    }

    /** The clip's URI; {@code rtspt} has the client use TCP (interleaved), {@code rtsp} lets it pick. */
    public String uri(String scheme) {
        return scheme + "://127.0.0.1:" + port + "/clip";
    }

    /**
     * Stops ({@code false}: SIGSTOP) or continues ({@code true}: SIGCONT) the server process: a
     * stopped server keeps its connections open and sends nothing, like a hung one.
     */
    public void run(boolean running) throws IOException, InterruptedException {
        Process p = new ProcessBuilder("kill", running ? "-CONT" : "-STOP", Long.toString(process.pid()))
                .inheritIO().start();
        if (!p.waitFor(10, TimeUnit.SECONDS) || p.exitValue() != 0) {
            throw new IOException("kill " + (running ? "-CONT" : "-STOP") + " " + process.pid() + " failed");
        }
    }

    /** Ends the server at once, as a crash or a lost host would. */
    public void kill() {
        process.destroyForcibly();
        try {
            process.waitFor(10, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    @Override
    public void close() {
        try {
            process.getOutputStream().close(); // the server quits when its input closes
        } catch (IOException e) {
            // ended already
        }
        try {
            if (process.waitFor(5, TimeUnit.SECONDS)) {
                return;
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        kill();
    }
}
