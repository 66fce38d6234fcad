package corvane.video.impl.gstreamer.testing;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Adaptive streams for a local server: 4 s of a moving ball (H.264, 160x120, 25 frames per
 * second, a key frame every second) and a tone (AAC), cut into 1 s segments, as HLS (MPEG-TS
 * segments and a playlist, made by GStreamer's hlssink2) and as DASH (fragmented MP4 cut into an
 * initialisation segment and media segments, with a static manifest written here).
 */
public final class StreamingMedia {
    public static final int SECONDS = 4;
    public static final int FRAMES = SECONDS * 25;

    private StreamingMedia() {}

    private static final String VIDEO = "videotestsrc num-buffers=100 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1"
            + " ! x264enc speed-preset=ultrafast key-int-max=25 ! h264parse";
    private static final String AUDIO = "audiotestsrc num-buffers=88 samplesperbuffer=2000 freq=660"
            + " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac ! aacparse";

    private static List<String> words(String pipeline) {
        return new ArrayList<>(Arrays.asList(pipeline.trim().split("\\s+")));
    }

    /** {@code dir/index.m3u8} and its segments {@code segNNNNN.ts}; returns the playlist's name. */
    public static String hls(Path dir) throws IOException, InterruptedException {
        Files.createDirectories(dir);
        if (!Files.exists(dir.resolve("index.m3u8"))) {
            List<String> cmd = words("gst-launch-1.0 -q " + VIDEO + " ! queue ! h.video " + AUDIO + " ! queue ! h.audio"
                    + " hlssink2 name=h target-duration=1 playlist-length=0 max-files=0");
            cmd.add("location=" + dir.resolve("seg%05d.ts"));
            cmd.add("playlist-location=" + dir.resolve("index.m3u8"));
            runUntilListEnds(cmd, dir.resolve("index.m3u8"));
        }
        return "index.m3u8";
    }

    /*
     * gst-launch-1.0 with hlssink2 sometimes hangs at the end (2 runs in 6 here, under load) after
     * it has written every segment and the final playlist: the run is over once the playlist
     * ends, whether the process has exited or not.
     */
    private static void runUntilListEnds(List<String> cmd, Path playlist) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        long deadline = System.nanoTime() + 120_000_000_000L;
        try {
            while (System.nanoTime() < deadline) {
                if (Files.exists(playlist)
                        && new String(Files.readAllBytes(playlist), StandardCharsets.UTF_8).contains("#EXT-X-ENDLIST")) {
                    return;
                }
                if (p.waitFor(100, java.util.concurrent.TimeUnit.MILLISECONDS) && p.exitValue() != 0) {
                    throw new IOException("failed (" + p.exitValue() + "): " + cmd);
                }
            }
            throw new IOException("no complete playlist after 120 s: " + cmd);
        } finally {
            p.destroyForcibly();
            p.waitFor(10, java.util.concurrent.TimeUnit.SECONDS);
        }
    }

    /** {@code dir/manifest.mpd}, {@code v-init.mp4}, {@code v-N.m4s}, {@code a-init.mp4}, {@code a-N.m4s}. */
    public static String dash(Path dir) throws IOException, InterruptedException {
        Files.createDirectories(dir);
        Path mpd = dir.resolve("manifest.mpd");
        if (Files.exists(mpd)) {
            return mpd.getFileName().toString();
        }
        int videoSegments = fragment(dir, "v", VIDEO);
        int audioSegments = fragment(dir, "a", AUDIO);
        String manifest = "<?xml version=\"1.0\"?>\n"
                + "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"urn:mpeg:dash:profile:isoff-live:2011\""
                + " type=\"static\" mediaPresentationDuration=\"PT" + SECONDS + "S\" minBufferTime=\"PT1S\">\n"
                + " <Period id=\"0\" start=\"PT0S\">\n"
                + "  <AdaptationSet contentType=\"video\" mimeType=\"video/mp4\" segmentAlignment=\"true\">\n"
                + "   <Representation id=\"v\" codecs=\"avc1.42c00c\" width=\"160\" height=\"120\" frameRate=\"25\" bandwidth=\"200000\">\n"
                + "    <SegmentTemplate timescale=\"1\" duration=\"1\" startNumber=\"1\" initialization=\"v-init.mp4\" media=\"v-$Number$.m4s\"/>\n"
                + "   </Representation>\n"
                + "  </AdaptationSet>\n"
                + "  <AdaptationSet contentType=\"audio\" mimeType=\"audio/mp4\" segmentAlignment=\"true\">\n"
                + "   <Representation id=\"a\" codecs=\"mp4a.40.2\" audioSamplingRate=\"44100\" bandwidth=\"130000\">\n"
                + "    <SegmentTemplate timescale=\"1\" duration=\"1\" startNumber=\"1\" initialization=\"a-init.mp4\" media=\"a-$Number$.m4s\"/>\n"
                + "   </Representation>\n"
                + "  </AdaptationSet>\n"
                + " </Period>\n"
                + "</MPD>\n";
        if (videoSegments != SECONDS || audioSegments != SECONDS) {
            throw new IOException("expected " + SECONDS + " segments, made " + videoSegments + " and " + audioSegments);
        }
        Files.write(mpd, manifest.getBytes(StandardCharsets.UTF_8));
        return mpd.getFileName().toString();
    }

    /* One stream as fragmented MP4 (1 s fragments), cut at its boxes: ftyp+moov, then moof+mdat pairs. */
    private static int fragment(Path dir, String prefix, String pipeline) throws IOException, InterruptedException {
        Path whole = dir.resolve(prefix + "-whole.mp4");
        List<String> cmd = words("gst-launch-1.0 -q " + pipeline + " ! mp4mux fragment-duration=1000 streamable=true ! filesink");
        cmd.add("location=" + whole);
        GstLaunch.run(cmd);
        ByteBuffer data = ByteBuffer.wrap(Files.readAllBytes(whole));
        Files.delete(whole);
        int segments = 0;
        int segmentStart = -1;
        int initEnd = -1;
        while (data.remaining() >= 8) {
            int start = data.position();
            int size = data.getInt(start);
            String type = new String(data.array(), start + 4, 4, StandardCharsets.US_ASCII);
            if (size < 8 || start + size > data.limit()) {
                throw new IOException("bad box " + type + " at " + start);
            }
            if (type.equals("moov")) {
                initEnd = start + size;
                Files.write(dir.resolve(prefix + "-init.mp4"), Arrays.copyOfRange(data.array(), 0, initEnd));
            } else if (type.equals("moof")) {
                segmentStart = start;
            } else if (type.equals("mdat") && segmentStart >= 0) {
                segments++;
                Files.write(dir.resolve(prefix + "-" + segments + ".m4s"),
                        Arrays.copyOfRange(data.array(), segmentStart, start + size));
                segmentStart = -1;
            }
            data.position(start + size);
        }
        if (initEnd < 0) {
            throw new IOException("no moov in " + whole);
        }
        return segments;
    }
}
