package corvane.video.impl.gstreamer.testing;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.function.Predicate;

/**
 * A local HTTP server (on 127.0.0.1) for the files of one folder, as a streaming server serves
 * playlists and segments. It can be told to lose the stream: from then on the files that match
 * a test are answered by closing the connection without a response.
 */
public final class FolderHttpServer implements AutoCloseable {
    private final Path root;
    private final HttpServer server;
    private final ExecutorService executor = Executors.newFixedThreadPool(4, r -> {
        Thread t = new Thread(r, "folder-http-server");
        t.setDaemon(true);
        return t;
    });
    private final List<String> requests = new ArrayList<>();
    private volatile Predicate<String> lost = name -> false;

    public FolderHttpServer(Path root) throws IOException {
        this.root = root.toAbsolutePath();
        server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 16);
        server.createContext("/", this::handle);
        server.setExecutor(executor);
        server.start();
    }

    /** The URL of {@code name} in the folder. */
    public String uri(String name) {
        return "http://127.0.0.1:" + server.getAddress().getPort() + "/" + name;
    }

    /** From now on the files whose names match are lost: the connection closes unanswered. */
    public void lose(Predicate<String> names) {
        lost = names;
    }

    public synchronized List<String> requests() {
        return new ArrayList<>(requests);
    }

    private void handle(HttpExchange exchange) throws IOException {
        String name = exchange.getRequestURI().getPath().substring(1);
        synchronized (this) {
            requests.add(name);
        }
        try (exchange) {
            Path file = root.resolve(name).normalize();
            if (lost.test(name)) {
                exchange.close();
                return;
            }
            if (!file.startsWith(root) || !Files.isRegularFile(file)) {
                exchange.sendResponseHeaders(404, -1);
                return;
            }
            byte[] body = Files.readAllBytes(file);
            exchange.getResponseHeaders().set("Content-Type", type(name));
            exchange.sendResponseHeaders(200, body.length);
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(body);
            }
        }
    }

    private static String type(String name) {
        if (name.endsWith(".m3u8")) {
            return "application/vnd.apple.mpegurl";
        }
        if (name.endsWith(".mpd")) {
            return "application/dash+xml";
        }
        if (name.endsWith(".ts")) {
            return "video/mp2t";
        }
        return name.endsWith(".m4s") || name.endsWith(".mp4") ? "video/mp4" : "application/octet-stream";
    }

    @Override
    public void close() {
        server.stop(0);
        executor.shutdownNow();
    }
}
