package corvane.video.impl.gstreamer.testing;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * A local HTTP server for one file, on a raw socket so that it can misbehave the way real
 * servers do: it sends the first {@code stallAfter} bytes at once, then, when told to stall,
 * waits until {@link #resume()} (or its bound) before the rest; when told to throttle, sends the
 * rest at a fixed rate; when told to drop, closes the connection there (and every later one at
 * once, without a byte). A stalled connection can be dropped too ({@link #drop()}).
 */
public final class MediaHttpServer implements AutoCloseable {
    /** What happens after the first part of the file. */
    public enum Mode { STALL, THROTTLE, DROP }

    private final byte[] body;
    private final int stallAfter;
    private final Mode mode;
    private final int bytesPerSecond;
    private final ServerSocket socket;
    private final Thread thread;
    private final CountDownLatch resume = new CountDownLatch(1);
    private final List<String> requests = new ArrayList<>();
    private volatile boolean closed;
    private volatile boolean stalled;
    private volatile boolean dropRequested;
    private volatile boolean dropped;

    public MediaHttpServer(byte[] body, int stallAfter, Mode mode) throws IOException {
        this(body, stallAfter, mode, 0);
    }

    /** A server that sends what follows the first part at {@code bytesPerSecond} in THROTTLE mode. */
    public MediaHttpServer(byte[] body, int stallAfter, Mode mode, int bytesPerSecond) throws IOException {
        if (mode == Mode.THROTTLE && bytesPerSecond <= 0) {
            throw new IllegalArgumentException("a throttled server needs a rate");
        }
        this.bytesPerSecond = bytesPerSecond;
        this.body = body;
        this.stallAfter = Math.min(stallAfter, body.length);
        this.mode = mode;
        socket = new ServerSocket(0, 8, InetAddress.getLoopbackAddress());
        thread = new Thread(this::serve, "media-http-server");
        thread.setDaemon(true);
        thread.start();
    }

    /** The file's URL. */
    public String uri() {
        return "http://127.0.0.1:" + socket.getLocalPort() + "/media.mkv";
    }

    /** Sends the rest of the file to a stalled connection. */
    public void resume() {
        resume.countDown();
    }

    /**
     * Closes a stalled connection instead of sending it the rest, and every later connection at
     * once.
     */
    public void drop() {
        dropRequested = true;
        resume.countDown();
    }

    /** Whether a connection has reached the stall point. */
    public boolean stalled() {
        return stalled;
    }

    /** The request lines received so far (with any Range header). */
    public synchronized List<String> requests() {
        return new ArrayList<>(requests);
    }

    private void serve() {
        boolean first = true;
        while (!closed) {
            try (Socket client = socket.accept()) {
                client.setSoTimeout(10_000);
                String request = readRequest(client);
                synchronized (this) {
                    requests.add(request);
                }
                OutputStream out = client.getOutputStream();
                if (dropped || (!first && mode == Mode.DROP)) {
                    continue; // closed at once
                }
                first = false;
                String head = "HTTP/1.1 200 OK\r\nContent-Type: video/x-matroska\r\nContent-Length: " + body.length
                        + "\r\nAccept-Ranges: none\r\nConnection: close\r\n\r\n";
                out.write(head.getBytes(StandardCharsets.US_ASCII));
                out.write(body, 0, stallAfter);
                out.flush();
                if (mode == Mode.DROP) {
                    continue;
                }
                if (mode == Mode.THROTTLE) {
                    // Twenty chunks a second; a closed server or a closed connection ends it.
                    int chunk = Math.max(1, bytesPerSecond / 20);
                    for (int at = stallAfter; at < body.length && !closed; at += chunk) {
                        Thread.sleep(50);
                        out.write(body, at, Math.min(chunk, body.length - at));
                        out.flush();
                    }
                    continue;
                }
                stalled = true;
                resume.await(60, TimeUnit.SECONDS);
                if (dropRequested) {
                    dropped = true;
                    continue;
                }
                out.write(body, stallAfter, body.length - stallAfter);
                out.flush();
            } catch (IOException e) {
                // the client went away: wait for the next one
            } catch (InterruptedException e) {
                return;
            }
        }
    }

    private static String readRequest(Socket client) throws IOException {
        BufferedReader in = new BufferedReader(new InputStreamReader(client.getInputStream(), StandardCharsets.US_ASCII));
        StringBuilder request = new StringBuilder(String.valueOf(in.readLine()));
        for (String line = in.readLine(); line != null && !line.isEmpty(); line = in.readLine()) {
            if (line.toLowerCase().startsWith("range:")) {
                request.append(" [").append(line).append(']');
            }
        }
        return request.toString();
    }

    @Override
    public void close() throws IOException {
        closed = true;
        resume.countDown();
        socket.close();
        try {
            thread.join(5_000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
