package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.FolderHttpServer;
import corvane.video.impl.gstreamer.testing.StreamingMedia;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** HLS and DASH from a local HTTP server: play, seek, the end and a lost stream, each reported once. */
class AdaptiveStreamTest {
    @TempDir
    static Path dir;

    static String publish(FolderHttpServer server, String kind) throws Exception {
        Path folder = dir.resolve(kind);
        String name = kind.equals("hls") ? StreamingMedia.hls(folder) : StreamingMedia.dash(folder);
        return server.uri(name);
    }

    static FolderHttpServer server(String kind) throws Exception {
        return new FolderHttpServer(dir.resolve(kind));
    }

    /** Plays all of the stream, video and audio, learns its length, and ends once. */
    @ParameterizedTest
    @ValueSource(strings = {"hls", "dash"})
    void playsToTheEnd(String kind) throws Exception {
        StreamingMedia.hls(dir.resolve("hls"));
        StreamingMedia.dash(dir.resolve("dash"));
        try (FolderHttpServer server = server(kind); JavaSourceTest.Run run = new JavaSourceTest.Run()) {
            run.player.open(publish(server, kind));
            run.player.start();
            assertTrue(run.ends(), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"), server.requests().toString());
            assertEquals(1, run.log.count("endOfStream"), run.log.toString());
            List<Long> times = run.times();
            // Every frame, in order (a stream may repeat none and skip none).
            assertEquals(StreamingMedia.FRAMES, times.size(), "frames: " + times);
            for (int i = 1; i < times.size(); i++) {
                assertEquals(40_000_000L, times.get(i) - times.get(i - 1), 2_000_000L, "frame " + i + ": " + times);
            }
            assertTrue(run.audio.offers().stream().mapToInt(b -> b.length).sum() > 3 * 44100 * 4, "audio");
            assertEquals(StreamingMedia.SECONDS * 1_000_000_000L, run.player.getDuration(), 200_000_000L, "duration");
            assertTrue(server.requests().stream().filter(r -> r.endsWith(".ts") || r.endsWith(".m4s")).count()
                    >= StreamingMedia.SECONDS, server.requests().toString());
        }
    }

    /** A seek fetches the segment that holds the position and plays on from there to the end. */
    @ParameterizedTest
    @ValueSource(strings = {"hls", "dash"})
    void seeksIntoALaterSegment(String kind) throws Exception {
        try (FolderHttpServer server = server(kind); JavaSourceTest.Run run = new JavaSourceTest.Run()) {
            run.player.open(publish(server, kind));
            run.player.start();
            assertTrue(run.log.await("started", JavaSourceTest.WAIT), run.log.toString());
            run.player.seek(2_500_000_000L);
            assertTrue(run.log.await("seekDone", JavaSourceTest.WAIT), run.log.toString());
            long landed = run.player.getPosition();
            assertTrue(landed >= 2_000_000_000L && landed < 3_200_000_000L, "position after the seek: " + landed);
            assertTrue(run.ends(), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"));
            assertEquals(1, run.log.count("endOfStream"), run.log.toString());
            // Far fewer frames than the whole stream: the seek skipped its middle.
            List<Long> times = run.times();
            assertTrue(times.size() < StreamingMedia.FRAMES * 3 / 4, "frames: " + times);
        }
    }

    /**
     * A server that stops serving segments mid-stream gives one error, which says the stream was
     * lost, and no end; close is prompt.
     */
    @ParameterizedTest
    @ValueSource(strings = {"hls", "dash"})
    void aLostStreamIsReportedOnce(String kind) throws Exception {
        JavaSourceTest.Run run = new JavaSourceTest.Run();
        RtspStreamTest.Refusals classified = new RtspStreamTest.Refusals();
        run.player.addListener(classified);
        try (FolderHttpServer server = server(kind)) {
            // The third second and later are lost.
            server.lose(name -> name.matches(".*(0000[2-9]|-[3-9])\\.(ts|m4s)"));
            String uri = publish(server, kind);
            run.player.open(uri);
            run.player.start();
            assertTrue(run.log.await("error", JavaSourceTest.WAIT), run.log + " " + server.requests());
            Thread.sleep(1000); // nothing more may follow
            assertEquals(1, run.log.count("error"), run.log.toString());
            assertEquals(0, run.log.count("endOfStream"), run.log.toString());
            // It says what happened, not "Internal data stream error".
            assertEquals("Lost the stream from " + uri
                    + ": the server closed the connection or stopped sending data", run.log.arguments("error").get(0));
            List<PlayerError> errors = classified.errors();
            assertEquals(1, errors.size(), errors.toString());
            assertEquals(PlayerError.Kind.NETWORK, errors.get(0).kind(), errors.toString());
            assertEquals("Connection lost: 127.0.0.1:" + uri.split("[:/]")[4], errors.get(0).message());
            // The player fetches ahead, so the loss is seen before its segments' time comes.
            assertTrue(server.requests().stream().anyMatch(r -> r.matches(".*(00001|-2)\\.(ts|m4s)")),
                    "the segments before the loss were served: " + server.requests());
        } finally {
            long t0 = System.nanoTime();
            run.close();
            long ms = (System.nanoTime() - t0) / 1_000_000;
            assertTrue(ms < 5000, "close took " + ms + " ms");
        }
    }

    /**
     * A segment the server does not have (HTTP 404) is reported as not found, with GStreamer's
     * text, not as a lost stream: only a read that fails mid-download says the stream was lost.
     */
    @ParameterizedTest
    @ValueSource(strings = {"hls", "dash"})
    void aMissingSegmentIsNotFoundNotLost(String kind) throws Exception {
        String name = kind.equals("hls") ? StreamingMedia.hls(dir.resolve(kind)) : StreamingMedia.dash(dir.resolve(kind));
        Path folder = dir.resolve(kind + "-404");
        if (!Files.isDirectory(folder)) {
            Files.createDirectories(folder);
            try (java.util.stream.Stream<Path> files = Files.list(dir.resolve(kind))) {
                for (Path f : (Iterable<Path>) files::iterator) {
                    Files.copy(f, folder.resolve(f.getFileName()));
                }
            }
            Files.delete(folder.resolve(kind.equals("hls") ? "seg00002.ts" : "v-3.m4s"));
        }
        JavaSourceTest.Run run = new JavaSourceTest.Run();
        RtspStreamTest.Refusals classified = new RtspStreamTest.Refusals();
        run.player.addListener(classified);
        try (FolderHttpServer server = new FolderHttpServer(folder)) {
            run.player.open(server.uri(name));
            run.player.start();
            assertTrue(run.log.await("error", JavaSourceTest.WAIT), run.log + " " + server.requests());
            Thread.sleep(1000); // nothing more may follow
            assertEquals(1, run.log.count("error"), run.log.toString());
            String text = run.log.arguments("error").get(0);
            assertTrue(!text.startsWith("Lost the stream") && text.contains("404"), text);
            List<PlayerError> errors = classified.errors();
            assertEquals(1, errors.size(), errors.toString());
            assertEquals(PlayerError.Kind.NOT_FOUND, errors.get(0).kind(), errors.toString());
        } finally {
            run.close();
        }
    }
}
