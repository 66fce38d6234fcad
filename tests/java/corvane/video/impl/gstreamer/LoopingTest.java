package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ContentLog;
import corvane.video.impl.gstreamer.testing.IndexClip;
import corvane.video.impl.gstreamer.testing.IndexRecorder;
import corvane.video.impl.gstreamer.testing.MediaHooks;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Looping: the media starts again at its end with no frame missing or repeated at the seam. */
class LoopingTest {
    private static final Duration WAIT = Duration.ofSeconds(60);

    @TempDir
    static Path dir;

    /** Checks that {@code seq} is whole passes of a clip of {@code frames} frames, the last one complete. */
    static int assertWholePasses(List<Integer> seq, int frames) {
        assertFalse(seq.isEmpty());
        assertEquals(0, (int) seq.get(0), "first frame: " + seq);
        int seams = 0;
        for (int i = 1; i < seq.size(); i++) {
            int expected = (seq.get(i - 1) + 1) % frames;
            assertEquals(expected, (int) seq.get(i), "frame " + i + " of " + seq);
            if (expected == 0) {
                seams++;
            }
        }
        assertEquals(frames - 1, (int) seq.get(seq.size() - 1), "the last pass ends complete: " + seq);
        return seams;
    }

    @Test
    void loopsWithoutAGapAndEndsOnceTurnedOff() throws Exception {
        Path clip = IndexClip.create(dir, 10);
        IndexRecorder frames = new IndexRecorder();
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            MediaHooks.tuneVideoSink(player, true, false);
            player.setLooping(true);
            assertTrue(player.isLooping());
            player.open(clip.toUri().toString());
            player.start();
            assertTrue(frames.await(36, WAIT), frames.indices().toString());
            assertEquals(0, log.count("endOfStream"), log.toString());
            player.setLooping(false);
            assertFalse(player.isLooping());
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            int seen = frames.count();
            Thread.sleep(300);
            assertEquals(seen, frames.count(), "no frame after the end");
            assertEquals(1, log.count("endOfStream"));
            assertEquals(0, log.count("mediaChanged"), log.toString());
        }
        int seams = assertWholePasses(frames.withoutPrerollRepeat(), 10);
        assertTrue(seams >= 3, "seams: " + seams);
        // Each pass is the file again: its frames carry the file's times.
        assertEquals(null, frames.timesMismatch());
    }

    @Test
    void loopingTurnedOnWhilePlayingFromTheFrameThread() throws Exception {
        Path clip = IndexClip.create(dir, 25);
        IndexRecorder frames = new IndexRecorder();
        ContentLog log = new ContentLog();
        AtomicInteger passes = new AtomicInteger();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            MediaHooks.tuneVideoSink(player, true, false);
            // Set and cleared on the streaming thread, inside the frame callback.
            frames.onFrame(i -> {
                if (i == 5 && passes.get() == 0) {
                    player.setLooping(true);
                }
                if (i == 24 && passes.incrementAndGet() == 2) {
                    player.setLooping(false);
                }
            });
            player.open(clip.toUri().toString());
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        }
        int seams = assertWholePasses(frames.withoutPrerollRepeat(), 25);
        // Turned off in the last frame of the second pass: the passes read ahead of it still
        // play (about two seconds of media: two passes of this 1 s clip), then the end.
        assertTrue(seams >= 1 && seams <= 3, "seams: " + seams + " " + frames.indices());
    }

    @Test
    void hundredLoopsLeaveThreadsAndMemoryFlat() throws Exception {
        Path clip = IndexClip.create(dir, 25);
        IndexRecorder frames = new IndexRecorder();
        ContentLog log = new ContentLog();
        AtomicInteger seams = new AtomicInteger();
        AtomicInteger previous = new AtomicInteger(-1);
        AtomicLong threadsAt10 = new AtomicLong();
        AtomicLong rssAt10 = new AtomicLong();
        AtomicLong threadsAt100 = new AtomicLong();
        AtomicLong rssAt100 = new AtomicLong();
        AtomicLong heapAt10 = new AtomicLong();
        AtomicLong heapAt55 = new AtomicLong();
        AtomicLong heapAt100 = new AtomicLong();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            MediaHooks.tuneVideoSink(player, false, false); // as fast as it decodes
            frames.onFrame(i -> {
                if (previous.getAndSet(i) != 24 || i != 0) {
                    return;
                }
                int n = seams.incrementAndGet();
                if (n == 100) {
                    threadsAt10.set(threads());
                    rssAt10.set(rssKb());
                    heapAt10.set(MediaHooks.mallocInUse());
                } else if (n == 550) {
                    heapAt55.set(MediaHooks.mallocInUse());
                } else if (n == 1000) {
                    heapAt100.set(MediaHooks.mallocInUse());
                    threadsAt100.set(threads());
                    rssAt100.set(rssKb());
                    player.setLooping(false);
                }
            });
            player.setLooping(true);
            player.open(clip.toUri().toString());
            player.start();
            assertTrue(log.await("endOfStream", Duration.ofSeconds(240)), "seams " + seams + " " + log);
        }
        assertEquals(List.of(), log.events("error"));
        int passes = assertWholePasses(frames.withoutPrerollRepeat(), 25);
        assertTrue(passes >= 1000 && passes <= 1001, "seams: " + passes);
        System.out.printf("threads %d -> %d, RSS %d KB -> %d KB, malloc %d -> %d -> %d KB over 900 loops%n",
                threadsAt10.get(), threadsAt100.get(), rssAt10.get(), rssAt100.get(), heapAt10.get() / 1024,
                heapAt55.get() / 1024, heapAt100.get() / 1024);
        assertTrue(threadsAt100.get() <= threadsAt10.get() + 2,
                "threads " + threadsAt10 + " after 100 loops, " + threadsAt100 + " after 1000");
        // A pass is a segment seek through the same decoders: anything left behind per pass
        // would add up over 450 of them. The C heap in use (mmapped blocks included) holds what
        // the library and GStreamer allocate; it is judged from pass 550 on, once the JVM's own
        // native allocations (the compilers' arenas) have settled. The resident size, printed
        // above, also counts the JVM's Java heap, code cache and metaspace, which grow with the
        // collector's and the compilers' work on a busy machine (+23 MB seen with the C heap
        // flat), so it is no measure of the library.
        assertTrue(heapAt100.get() - heapAt55.get() < 1024 * 1024,
                "C heap " + heapAt55 + " bytes after 550 loops, " + heapAt100 + " after 1000");
    }

    private static long threads() {
        try (var tasks = Files.list(Paths.get("/proc/self/task"))) {
            return tasks.count();
        } catch (IOException e) {
            throw new AssertionError(e);
        }
    }

    private static long rssKb() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
                if (line.startsWith("VmRSS:")) {
                    return Long.parseLong(line.replaceAll("[^0-9]", ""));
                }
            }
        } catch (IOException e) {
            throw new AssertionError(e);
        }
        throw new AssertionError("no VmRSS");
    }
}
