package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.TestClips;
import corvane.video.impl.gstreamer.testing.ToneWavChannel;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Media whose bytes Java supplies: an InputStream, a SeekableByteChannel, a byte array, on clips
 * with both video and audio in each container the suite plays.
 */
class JavaSourceTest {
    static final Duration WAIT = Duration.ofSeconds(60);
    static final int FRAMES = 50; // 2 s at 25 frames per second

    @TempDir
    static Path dir;

    static final String BALL = "videotestsrc num-buffers=50 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1";
    static final String TONE = "audiotestsrc num-buffers=44 samplesperbuffer=2000 freq=660 ! audio/x-raw,rate=44100,channels=2 ! audioconvert";

    /** A 2 s clip with a moving ball and a tone in `container`. */
    static Path clip(String container) throws Exception {
        String pipeline;
        switch (container) {
            case "webm":
                pipeline = BALL + " ! vp8enc deadline=1 ! queue ! mux. " + TONE + " ! vorbisenc ! queue ! mux. webmmux name=mux";
                break;
            case "mkv":
                pipeline = BALL + " ! theoraenc ! queue ! mux. " + TONE + " ! vorbisenc ! queue ! mux. matroskamux name=mux";
                break;
            case "ogg":
                pipeline = BALL + " ! theoraenc ! queue ! mux. " + TONE + " ! vorbisenc ! queue ! mux. oggmux name=mux";
                break;
            case "mp4":
                // The index first, as a stream needs it (a seekable source reads either layout).
                pipeline = BALL + " ! x264enc speed-preset=ultrafast ! h264parse ! queue ! mux. " + TONE
                        + " ! avenc_aac ! aacparse ! queue ! mux. mp4mux faststart=true name=mux";
                break;
            case "mp4-index-last":
                pipeline = BALL + " ! x264enc speed-preset=ultrafast ! h264parse ! queue ! mux. " + TONE
                        + " ! avenc_aac ! aacparse ! queue ! mux. mp4mux name=mux";
                break;
            default:
                throw new IllegalArgumentException(container);
        }
        return TestClips.make(dir, "av-" + container + ".media", pipeline.split(" "));
    }

    /** Frames and their times, audio and events of one playback. */
    static final class Run implements AutoCloseable {
        final GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        final EventLog log = EventLog.withControls();
        final List<Long> times = new ArrayList<>();
        final AudioRecorder audio = new AudioRecorder();

        Run() {
            player.addListener(log);
            player.useFrameOutput(new FrameListener() {
                @Override
                public void frame(byte[] pixels, VideoFormat format) {}

                @Override
                public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
                    synchronized (times) {
                        times.add(presentationNanos);
                    }
                }
            });
            player.setAudioSink(audio);
        }

        List<Long> times() {
            synchronized (times) {
                return new ArrayList<>(times);
            }
        }

        boolean ends() throws InterruptedException {
            return log.awaitCondition(
                    ev -> ev.stream().anyMatch(e -> e.name.equals("endOfStream") || e.name.equals("error")), WAIT);
        }

        @Override
        public void close() {
            player.close();
        }
    }

    interface Opener {
        void open(GstMediaDecodingPlayer player, Path clip) throws Exception;
    }

    static Opener opener(String kind) {
        switch (kind) {
            case "stream":
                return (p, clip) -> p.open(Files.newInputStream(clip));
            case "channel":
                return (p, clip) -> p.open(Files.newByteChannel(clip, StandardOpenOption.READ));
            case "bytes":
                return (p, clip) -> p.open(Files.readAllBytes(clip));
            default:
                throw new IllegalArgumentException(kind);
        }
    }

    /** Every kind of source plays every container to its end: all frames, audio, one end, no error. */
    @ParameterizedTest(name = "{0} from {1}")
    @CsvSource({
        "webm, stream", "webm, channel", "webm, bytes",
        "mp4, stream", "mp4, channel", "mp4-index-last, channel", "mp4-index-last, bytes",
        "mkv, stream", "mkv, channel", "mkv, bytes",
        "ogg, stream", "ogg, channel", "ogg, bytes",
    })
    void playsToTheEnd(String container, String kind) throws Exception {
        Path clip = clip(container);
        try (Run run = new Run()) {
            opener(kind).open(run.player, clip);
            run.player.start();
            assertTrue(run.ends(), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"));
            assertEquals(1, run.log.count("endOfStream"), run.log.toString());
            List<Long> times = run.times();
            assertEquals(FRAMES, times.size(), "frames: " + times);
            for (int i = 0; i < FRAMES; i++) {
                assertEquals(i * 40_000_000L, (long) times.get(i), 2_000_000L, "frame " + i + " of " + times);
            }
            assertTrue(run.audio.offers().stream().mapToInt(b -> b.length).sum() > 44100 * 4, "audio reached the sink");
            long duration = run.player.getDuration();
            if (!kind.equals("stream")) {
                assertEquals(2_000_000_000L, duration, 100_000_000L, "duration");
            } else if (container.equals("webm") || container.equals("mkv")) {
                // The container states it in its header.
                assertEquals(2_000_000_000L, duration, 100_000_000L, "duration");
            }
        }
    }

    /** A channel and a byte array seek as a file does, exactly, and play on to the end. */
    @ParameterizedTest(name = "{0} from {1}")
    @CsvSource({
        "webm, channel", "mp4, channel", "mp4-index-last, channel", "mkv, channel", "ogg, channel",
        "webm, bytes", "ogg, bytes",
    })
    void seeksExactly(String container, String kind) throws Exception {
        Path clip = clip(container);
        try (Run run = new Run()) {
            opener(kind).open(run.player, clip);
            run.player.start();
            assertTrue(run.log.await("started", WAIT), run.log.toString());
            run.player.seek(1_200_000_000L, true);
            assertTrue(run.log.await("seekDone", WAIT), run.log.toString());
            assertTrue(run.ends(), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"));
            // The seek is where the frame times jump; from there on they run without a gap.
            List<Long> times = run.times();
            int jump = 1;
            while (jump < times.size() && times.get(jump) - times.get(jump - 1) == 40_000_000L) {
                jump++;
            }
            assertTrue(jump < times.size(), "no jump in " + times);
            List<Long> after = times.subList(jump, times.size());
            assertEquals(1_200_000_000L, (long) after.get(0), 2_000_000L, "first frame after the seek: " + times);
            for (int i = 1; i < after.size(); i++) {
                assertEquals(after.get(0) + i * 40_000_000L, (long) after.get(i), 2_000_000L, "after the seek: " + times);
            }
            assertEquals(1_960_000_000L, (long) after.get(after.size() - 1), 2_000_000L, "the last frame: " + times);
            // And back to the start.
            run.player.seek(0, true);
            assertTrue(run.log.await("seekDone", 2, WAIT), run.log.toString());
            assertTrue(run.log.await("endOfStream", 2, WAIT), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"));
        }
    }

    /** A stream refuses to seek at once, with the reason, and plays on. */
    @ParameterizedTest
    @ValueSource(strings = {"seek", "exact", "rewind", "stop"})
    void aStreamRefusesToSeek(String how) throws Exception {
        Path clip = clip("webm");
        try (Run run = new Run()) {
            run.player.open(Files.newInputStream(clip));
            run.player.start();
            assertTrue(run.log.await("started", WAIT), run.log.toString());
            UnsupportedOperationException e = assertThrows(UnsupportedOperationException.class, () -> {
                switch (how) {
                    case "seek": run.player.seek(1_000_000_000L); break;
                    case "exact": run.player.seek(1_000_000_000L, true); break;
                    case "rewind": run.player.rewind(); break;
                    default: run.player.stop();
                }
            });
            assertTrue(e.getMessage().contains("InputStream"), e.getMessage());
            assertTrue(run.ends(), run.log.toString());
            assertEquals(1, run.log.count("endOfStream"), run.log.toString());
            assertEquals(FRAMES, run.times().size());
        }
    }

    /** A stream that fails after a while. */
    static InputStream failingAfter(byte[] media, int bytes) {
        return new ByteArrayInputStream(media, 0, bytes) {
            @Override
            public synchronized int read(byte[] b, int off, int len) {
                int n = super.read(b, off, len);
                if (n < 0) {
                    throw new IllegalStateException("the disk went away");
                }
                return n;
            }
        };
    }

    /** A channel over a file whose read fails, or which ends, at byte `limit`, claiming the whole size. */
    static SeekableByteChannel brokenAt(Path clip, long limit, boolean throwing) throws IOException {
        SeekableByteChannel file = Files.newByteChannel(clip);
        return new SeekableByteChannel() {
            @Override
            public int read(ByteBuffer dst) throws IOException {
                long left = limit - file.position();
                if (left <= 0) {
                    if (throwing) {
                        throw new IOException("the disk went away");
                    }
                    return -1;
                }
                if (dst.remaining() > left) {
                    ByteBuffer part = dst.slice();
                    part.limit((int) left);
                    int n = file.read(part);
                    dst.position(dst.position() + Math.max(n, 0));
                    return n;
                }
                return file.read(dst);
            }

            @Override
            public int write(ByteBuffer src) {
                throw new UnsupportedOperationException();
            }

            @Override
            public long position() throws IOException {
                return file.position();
            }

            @Override
            public SeekableByteChannel position(long p) throws IOException {
                file.position(p);
                return this;
            }

            @Override
            public long size() throws IOException {
                return file.size();
            }

            @Override
            public SeekableByteChannel truncate(long size) {
                throw new UnsupportedOperationException();
            }

            @Override
            public boolean isOpen() {
                return file.isOpen();
            }

            @Override
            public void close() throws IOException {
                file.close();
            }
        };
    }

    /**
     * A source that throws, or ends before its size, gives one error with the reason, no end of
     * stream and no hang; the player then closes at once.
     */
    @ParameterizedTest(name = "{0} in {1}")
    @CsvSource({
        "stream throws, webm", "stream throws, mp4", "stream throws, ogg",
        "channel throws, webm", "channel throws, mp4", "channel throws, mkv", "channel throws, ogg",
        "channel ends early, webm", "channel ends early, mp4", "channel ends early, ogg",
    })
    void aFailingSourceGivesOneError(String failure, String container) throws Exception {
        Path clip = clip(container);
        byte[] media = Files.readAllBytes(clip);
        int half = media.length / 2;
        Run run = new Run();
        try {
            switch (failure) {
                case "stream throws":
                    run.player.open(failingAfter(media, half));
                    break;
                case "channel throws":
                    run.player.open(brokenAt(clip, half, true));
                    break;
                default:
                    run.player.open(brokenAt(clip, half, false));
            }
            run.player.start();
            assertTrue(run.log.await("error", WAIT), run.log.toString());
            String message = run.log.arguments("error").get(0);
            assertTrue(failure.contains("early") ? message.contains("ended early") : message.contains("the disk went away"),
                    message);
            // Nothing more follows: no second error, no end.
            Thread.sleep(500);
            assertEquals(1, run.log.count("error"), run.log.toString());
            assertEquals(0, run.log.count("endOfStream"), run.log.toString());
        } finally {
            long t0 = System.nanoTime();
            run.close();
            assertTrue(System.nanoTime() - t0 < 5_000_000_000L, "close took " + (System.nanoTime() - t0) / 1e6 + " ms");
        }
    }

    /** A read that blocks (a stalled network stream) does not keep close() waiting: close ends it. */
    @ParameterizedTest
    @ValueSource(strings = {"stream", "channel"})
    void closeEndsABlockedRead(String kind) throws Exception {
        Path clip = clip("webm");
        byte[] media = Files.readAllBytes(clip);
        AtomicBoolean blocked = new AtomicBoolean();
        ToneWavChannel tone = null;
        Run run = new Run();
        if (kind.equals("stream")) {
            java.io.PipedOutputStream out = new java.io.PipedOutputStream();
            java.io.PipedInputStream in = new java.io.PipedInputStream(out, 1 << 20) {
                @Override
                public synchronized int read(byte[] b, int off, int len) throws IOException {
                    if (available() == 0) {
                        blocked.set(true);
                    }
                    return super.read(b, off, len);
                }
            };
            out.write(media, 0, media.length / 2); // and then nothing more, never closed
            run.player.open(in);
        } else {
            // A long channel that stops answering once playback runs, as one over a network would.
            tone = new ToneWavChannel(ToneWavChannel.BYTES_PER_SECOND * 600L);
            SeekableByteChannel stalled = tone;
            run.player.open(stalled);
        }
        run.player.start();
        assertTrue(run.log.await("started", WAIT), run.log.toString());
        long deadline = System.nanoTime() + WAIT.toNanos();
        AtomicLong frames = new AtomicLong();
        while (tone == null && run.times().size() < 5 && System.nanoTime() < deadline) {
            Thread.sleep(20);
        }
        if (tone != null) {
            tone.stall();
        } else {
            frames.set(run.times().size());
            assertTrue(frames.get() >= 5, "frames before the stall: " + frames);
        }
        while (!(blocked.get() || tone != null && tone.stalled()) && System.nanoTime() < deadline) {
            Thread.sleep(20);
        }
        assertTrue(blocked.get() || tone.stalled(), "the read waits for data");
        long t0 = System.nanoTime();
        run.close();
        long ms = (System.nanoTime() - t0) / 1_000_000;
        assertTrue(ms < 5000, "close took " + ms + " ms");
        assertEquals(0, run.log.count("error"), "closing is no failure: " + run.log);
    }

    /**
     * A channel longer than 2 GB plays with bounded memory: only about what has been played is
     * read, the heap stays flat, and a seek past the 2 GB mark plays its last seconds to the end.
     */
    @org.junit.jupiter.api.Test
    void aChannelLongerThan2GbPlaysWithAFlatHeap() throws Exception {
        // The longest tone a WAV holds (GStreamer's parser clips a data chunk at 2^31 - 1
        // bytes, from a file too); with its header the channel's last bytes lie past 2^31.
        ToneWavChannel tone = new ToneWavChannel(44 + (1L << 31) - 4);
        assertTrue(tone.size() > 1L << 31);
        Runtime rt = Runtime.getRuntime();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            EventLog log = EventLog.withControls();
            player.addListener(log);
            player.open(tone);
            player.start();
            assertTrue(log.await("started", WAIT), log.toString());
            assertEquals(tone.durationNanos(), player.getDuration(), 50_000_000L, "duration");
            long heapAtStart = usedHeapAfterGc(rt);
            long playedFrom = System.nanoTime();
            long deadline = playedFrom + WAIT.toNanos();
            while (System.nanoTime() - playedFrom < 4_000_000_000L && System.nanoTime() < deadline) {
                long played = Math.max(0, player.getPosition()) * ToneWavChannel.BYTES_PER_SECOND / 1_000_000_000L;
                // Read ahead of the position by what the pipeline queues, and no more.
                assertTrue(tone.bytesRead() < played + 16L * 1024 * 1024,
                        "read " + tone.bytesRead() + " bytes at " + played + " played");
                Thread.sleep(100);
            }
            long heapPlaying = usedHeapAfterGc(rt);
            assertTrue(heapPlaying - heapAtStart < 8L * 1024 * 1024,
                    "heap grew from " + heapAtStart + " to " + heapPlaying);
            System.out.printf("2 GB channel: heap %d -> %d bytes after 4 s, %d bytes read at %d ms played%n",
                    heapAtStart, heapPlaying, tone.bytesRead(), player.getPosition() / 1_000_000);
            player.seek(tone.durationNanos() - 2_000_000_000L);
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(List.of(), log.arguments("error"));
            assertEquals(tone.size(), tone.furthestRead(), "read to the last byte, past 2 GB");
            assertTrue(tone.bytesRead() < 64L * 1024 * 1024, "bytes read in all: " + tone.bytesRead());
        }
    }

    static long usedHeapAfterGc(Runtime rt) throws InterruptedException {
        long best = Long.MAX_VALUE;
        for (int i = 0; i < 3; i++) {
            System.gc();
            Thread.sleep(50);
            best = Math.min(best, rt.totalMemory() - rt.freeMemory());
        }
        return best;
    }

    /** A jar holding the WebM clip twice: stored as it is, and compressed. */
    static Path jar() throws Exception {
        Path jar = dir.resolve("media.jar");
        if (Files.exists(jar)) {
            return jar;
        }
        byte[] media = Files.readAllBytes(clip("webm"));
        try (java.util.zip.ZipOutputStream out = new java.util.zip.ZipOutputStream(Files.newOutputStream(jar))) {
            java.util.zip.ZipEntry stored = new java.util.zip.ZipEntry("media/stored clip.webm");
            stored.setMethod(java.util.zip.ZipEntry.STORED);
            stored.setSize(media.length);
            java.util.zip.CRC32 crc = new java.util.zip.CRC32();
            crc.update(media);
            stored.setCrc(crc.getValue());
            out.putNextEntry(stored);
            out.write(media);
            out.closeEntry();
            out.putNextEntry(new java.util.zip.ZipEntry("media/deflated.webm"));
            out.write(media);
            out.closeEntry();
        }
        return jar;
    }

    /**
     * Class-path resources and jar: URLs play directly, seekable (their length is known), from a
     * stored and from a compressed entry, given as a URL or as a URI string.
     */
    @ParameterizedTest(name = "{0} as {1}")
    @CsvSource({"stored clip, resource", "deflated, resource", "stored clip, uri", "deflated, uri"})
    void playsAJarEntry(String entry, String how) throws Exception {
        try (java.net.URLClassLoader loader = new java.net.URLClassLoader(new java.net.URL[] {jar().toUri().toURL()}, null);
                Run run = new Run()) {
            java.net.URL url = loader.getResource("media/" + entry + ".webm");
            assertTrue(url != null && url.getProtocol().equals("jar"), String.valueOf(url));
            if (how.equals("resource")) {
                run.player.open(url);
            } else {
                run.player.open(url.toString());
            }
            run.player.start();
            assertTrue(run.log.await("started", WAIT), run.log.toString());
            assertEquals(2_000_000_000L, run.player.getDuration(), 100_000_000L, "duration");
            run.player.seek(1_000_000_000L, true);
            assertTrue(run.log.await("seekDone", WAIT), run.log.toString());
            assertTrue(run.ends(), run.log.toString());
            assertEquals(List.of(), run.log.arguments("error"));
            List<Long> times = run.times();
            assertEquals(1_960_000_000L, (long) times.get(times.size() - 1), 2_000_000L, times.toString());
            assertTrue(times.contains(1_000_000_000L), "the frame at the seek: " + times);
        }
    }

    /** A jar entry that does not exist is refused by open, at once. */
    @org.junit.jupiter.api.Test
    void aMissingJarEntryIsRefusedAtOnce() throws Exception {
        String uri = "jar:" + jar().toUri() + "!/media/none.webm";
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            tev.media.NativeMediaSystemException e =
                    assertThrows(tev.media.NativeMediaSystemException.class, () -> player.open(uri));
            assertTrue(e.getMessage().contains("none.webm"), e.getMessage());
        }
    }
}
