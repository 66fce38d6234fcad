package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ContentLog;
import corvane.video.impl.gstreamer.testing.IndexClip;
import corvane.video.impl.gstreamer.testing.IndexRecorder;
import corvane.video.impl.gstreamer.testing.Media;
import corvane.video.impl.gstreamer.testing.MediaHooks;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BiConsumer;
import java.util.stream.Collectors;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** setNext: the next media plays after the current one, gaplessly, with mediaChanged. */
class NextMediaTest {
    private static final Duration WAIT = Duration.ofSeconds(60);

    @TempDir
    static Path dir;
    static String a;
    static String b;
    static String c;

    @BeforeAll
    static void clips() throws Exception {
        a = IndexClip.create(dir, 10).toUri().toString();
        b = IndexClip.create(dir, 20).toUri().toString();
        c = IndexClip.create(dir, 15).toUri().toString();
    }

    /** The frame indices of whole clips of these lengths, one after the other. */
    private static List<Integer> clipsOf(int... lengths) {
        List<Integer> out = new ArrayList<>();
        for (int n : lengths) {
            for (int i = 0; i < n; i++) {
                out.add(i);
            }
        }
        return out;
    }

    /** Plays {@code a} to its end with {@code setup} applied before start; returns the frames. */
    private static IndexRecorder play(ContentLog log, BiConsumer<GstMediaDecodingPlayer, IndexRecorder> setup)
            throws Exception {
        IndexRecorder frames = new IndexRecorder();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            MediaHooks.tuneVideoSink(player, true, false);
            player.open(a);
            setup.accept(player, frames);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            Thread.sleep(200);
            assertEquals(1, log.count("endOfStream"), log.toString());
        }
        assertEquals(List.of(), log.events("error"));
        return frames;
    }

    private static List<String> changes(ContentLog log) {
        return log.events("mediaChanged").stream().map(e -> (String) e.argument).collect(Collectors.toList());
    }

    @Test
    void nextPlaysRightAfterTheCurrentOne() throws Exception {
        ContentLog log = new ContentLog();
        IndexRecorder frames = play(log, (p, f) -> p.setNext(b));
        assertEquals(clipsOf(10, 20), frames.withoutPrerollRepeat());
        assertEquals(null, frames.timesMismatch(), "times within each file");
        assertEquals(List.of(b), changes(log));
        ContentLog.Event changed = log.events("mediaChanged").get(0);
        assertEquals("gst-main-loop", changed.thread.getName());
        assertTrue(log.names().indexOf("mediaChanged") < log.names().indexOf("endOfStream"), log.toString());
    }

    @Test
    void aQueueOfSeveralBySettingTheNextFromMediaChanged() throws Exception {
        ContentLog log = new ContentLog();
        IndexRecorder frames = play(log, (p, f) -> {
            p.addListener(new PlayerListener() {
                @Override
                public void mediaChanged(String uri) {
                    if (uri.equals(b)) {
                        p.setNext(c);
                    }
                }
            });
            p.setNext(b);
        });
        assertEquals(clipsOf(10, 20, 15), frames.withoutPrerollRepeat());
        assertEquals(List.of(b, c), changes(log));
    }

    @Test
    void nextQueuedDuringTheLastFrameStillPlaysWithoutAnEnd() throws Exception {
        ContentLog log = new ContentLog();
        IndexRecorder frames = play(log, (p, f) -> f.onFrame(i -> {
            if (i == 9 && f.count() <= 11) {
                p.setNext(b); // playbin asked for the next media long before
            }
        }));
        // Started anew after the end, b prerolls and may show its preroll frame again on playing.
        List<Integer> seq = frames.withoutPrerollRepeat();
        if (seq.size() > 11 && seq.get(10) == 0 && seq.get(11) == 0) {
            seq.remove(10);
        }
        assertEquals(clipsOf(10, 20), seq);
        assertEquals(List.of(b), changes(log));
    }

    @Test
    void nextClearedBeforeTheEndIsNotPlayed() throws Exception {
        ContentLog log = new ContentLog();
        IndexRecorder frames = play(log, (p, f) -> {
            p.setNext(b);
            p.setNext(null);
        });
        assertEquals(clipsOf(10), frames.withoutPrerollRepeat());
        assertEquals(List.of(), changes(log));
    }

    @Test
    void loopingWinsOverTheNextUntilTurnedOff() throws Exception {
        ContentLog log = new ContentLog();
        IndexRecorder frames = play(log, (p, f) -> {
            p.setLooping(true);
            p.setNext(b);
            f.onFrame(i -> {
                if (i == 5 && f.count() > 20) {
                    p.setLooping(false);
                }
            });
        });
        List<Integer> seq = frames.withoutPrerollRepeat();
        // Three or more whole passes of a, then b once. Looping reads each pass ahead of what
        // plays, as far as the queues go (about two seconds of media, five passes of this 0.4 s
        // clip): the passes read before looping was turned off still play.
        boolean matched = false;
        for (int passes = 3; passes <= 3 + 6 && !matched; passes++) {
            int[] lengths = new int[passes + 1];
            java.util.Arrays.fill(lengths, 10);
            lengths[passes] = 20;
            matched = seq.equals(clipsOf(lengths));
        }
        assertTrue(matched, seq.toString());
        assertEquals(List.of(b), changes(log));
    }

    /**
     * A clip short enough to be read whole while the pipeline is still on its way to PLAYING:
     * playbin asks for the next media while its state changes. Every round must switch to the
     * next one, never fail for want of a URI. The pause at each source's addition makes the
     * state change meet the switch often; without it the clash is rare.
     */
    @Test
    void nextOfAShortClipQueuedBeforeOpenStartsEveryTime() throws Exception {
        String tone = Media.uri("tone.mp3");
        List<String> failures = new ArrayList<>();
        MediaHooks.slowSourceAdding(100_000);
        try {
            for (int round = 0; round < 25; round++) {
                ContentLog log = new ContentLog();
                try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                    player.addListener(log);
                    player.useFrameOutput((pixels, format) -> { });
                    player.setNext(tone);
                    player.open(tone);
                    player.start();
                    boolean changed = log.await("mediaChanged", Duration.ofSeconds(20));
                    if (!changed || log.toString().contains("error")) {
                        failures.add("round " + round + ": " + log);
                    }
                }
            }
        } finally {
            MediaHooks.slowSourceAdding(0);
        }
        assertEquals(List.of(), failures);
    }
}
