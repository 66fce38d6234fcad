package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.BrightPixels;
import corvane.video.impl.gstreamer.testing.ChildJvm;
import corvane.video.impl.gstreamer.testing.ContentLog;
import corvane.video.impl.gstreamer.testing.GstLaunch;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Collectors;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The track list of a Matroska file with a video track, two audio tracks of different tones
 * (440 Hz in English, 1760 Hz in German) and a subtitle track (French, "Hello subtitle" from
 * 0.5 s to 2.5 s over black pictures); switching audio while playing, and subtitles on and off.
 */
class TracksTest {
    private static final Duration WAIT = Duration.ofSeconds(30);
    private static final long SECOND = 1_000_000_000L;

    @TempDir
    static Path dir;
    static String uri;
    /**
     * Black pictures with two subtitle tracks: a line from 0.5 s to 1.2 s in the first, from
     * 1.8 s to 2.8 s in the second.
     */
    static String twoSubtitles;
    /** 3 s of black pictures with two subtitle tracks whose lines run on to 40 s and 50 s. */
    static String linesOutlastPicture;
    /** 20 s of black pictures with two subtitle tracks, a line every 2 s in each, as films have. */
    static String linesKeepComing;

    @BeforeAll
    static void makeMedia() throws Exception {
        Path srt = dir.resolve("line.srt");
        Files.writeString(srt, "1\n00:00:00,500 --> 00:00:02,500\nHello subtitle\n\n");
        Path mkv = dir.resolve("tracks.mkv");
        GstLaunch.make(mkv, "videotestsrc", "num-buffers=75", "pattern=black", "!",
                "video/x-raw,width=320,height=240,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "audiotestsrc", "num-buffers=130", "freq=440", "!", "audio/x-raw,rate=44100,channels=1", "!",
                "audioconvert", "!", "vorbisenc", "!", "taginject", "tags=\"language-code=(string)en\"", "!", "queue",
                "!", "mux.", "audiotestsrc", "num-buffers=130", "freq=1760", "!", "audio/x-raw,rate=44100,channels=1",
                "!", "audioconvert", "!", "vorbisenc", "!", "taginject", "tags=\"language-code=(string)de\"", "!",
                "queue", "!", "mux.", "filesrc", "location=" + srt, "!", "subparse", "!", "taginject",
                "tags=\"language-code=(string)fr\"", "!", "queue", "!", "mux.", "matroskamux", "name=mux", "!",
                "filesink", "location=" + mkv);
        uri = mkv.toUri().toString();

        Path first = dir.resolve("first.srt");
        Files.writeString(first, "1\n00:00:00,500 --> 00:00:01,200\nFirst track line\n\n");
        Path second = dir.resolve("second.srt");
        Files.writeString(second, "1\n00:00:01,800 --> 00:00:02,800\nSecond track line\n\n");
        Path two = dir.resolve("two-subtitles.mkv");
        GstLaunch.make(two, "videotestsrc", "num-buffers=75", "pattern=black", "!",
                "video/x-raw,width=320,height=240,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "filesrc", "location=" + first, "!", "subparse", "!", "queue", "!", "mux.",
                "filesrc", "location=" + second, "!", "subparse", "!", "queue", "!", "mux.",
                "matroskamux", "name=mux", "!", "filesink", "location=" + two);
        twoSubtitles = two.toUri().toString();

        Path longFirst = dir.resolve("long-first.srt");
        Files.writeString(longFirst, "1\n00:00:00,500 --> 00:00:40,000\nFirst track line\n\n");
        Path longSecond = dir.resolve("long-second.srt");
        Files.writeString(longSecond, "1\n00:00:01,000 --> 00:00:40,000\nSecond track line\n\n"
                + "2\n00:00:45,000 --> 00:00:50,000\nLater line\n\n");
        Path outlast = dir.resolve("lines-outlast-picture.mkv");
        GstLaunch.make(outlast, "videotestsrc", "num-buffers=75", "pattern=black", "!",
                "video/x-raw,width=320,height=240,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "filesrc", "location=" + longFirst, "!", "subparse", "!", "queue", "!", "mux.",
                "filesrc", "location=" + longSecond, "!", "subparse", "!", "queue", "!", "mux.",
                "matroskamux", "name=mux", "!", "filesink", "location=" + outlast);
        linesOutlastPicture = outlast.toUri().toString();

        StringBuilder a = new StringBuilder();
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < 10; i++) {
            String cue = String.format("%d\n00:00:%02d,000 --> 00:00:%02d,000\n", i + 1, 2 * i, 2 * i + 2);
            a.append(cue).append("First track line ").append(i).append("\n\n");
            b.append(cue).append("Second track line ").append(i).append("\n\n");
        }
        Path everyA = Files.writeString(dir.resolve("every-a.srt"), a);
        Path everyB = Files.writeString(dir.resolve("every-b.srt"), b);
        Path coming = dir.resolve("lines-keep-coming.mkv");
        GstLaunch.make(coming, "videotestsrc", "num-buffers=200", "pattern=black", "!",
                "video/x-raw,width=320,height=240,framerate=10/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "filesrc", "location=" + everyA, "!", "subparse", "!", "queue", "!", "mux.",
                "filesrc", "location=" + everyB, "!", "subparse", "!", "queue", "!", "mux.",
                "matroskamux", "name=mux", "!", "filesink", "location=" + coming);
        linesKeepComing = coming.toUri().toString();
    }

    private static TrackInfo find(List<TrackInfo> tracks, TrackInfo.Type type, int index) {
        return tracks.stream().filter(t -> t.type() == type && t.index() == index).findFirst()
                .orElseThrow(() -> new AssertionError("no " + type + "#" + index + " in " + tracks));
    }

    @Test
    void everyTrackIsListedWithItsLanguageAndCodec() throws Exception {
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.setAudioSink(new AudioRecorder());
            assertEquals(List.of(), player.getTracks(), "before open");
            player.open(uri);
            player.pause();
            assertTrue(log.await("tracksChanged", WAIT), log.toString());
            List<TrackInfo> tracks = player.getTracks();
            assertEquals(tracks, log.last("tracksChanged"), "the event has the list getTracks has");
            assertEquals("gst-main-loop", log.events("tracksChanged").get(0).thread.getName());
            assertEquals(List.of("VIDEO#0", "AUDIO#0", "AUDIO#1", "SUBTITLE#0"),
                    tracks.stream().map(t -> t.type() + "#" + t.index()).collect(Collectors.toList()));
            assertTrue(find(tracks, TrackInfo.Type.VIDEO, 0).codec().orElse("").contains("Theora"), tracks.toString());
            TrackInfo en = find(tracks, TrackInfo.Type.AUDIO, 0);
            TrackInfo de = find(tracks, TrackInfo.Type.AUDIO, 1);
            assertEquals(Optional.of("en"), en.language());
            assertEquals(Optional.of("de"), de.language());
            assertTrue(en.codec().orElse("").contains("Vorbis"), tracks.toString());
            assertEquals(Optional.of("fr"), find(tracks, TrackInfo.Type.SUBTITLE, 0).language());
            assertTrue(en.selected() && !de.selected(), tracks.toString());
            assertTrue(find(tracks, TrackInfo.Type.VIDEO, 0).selected());
            assertTrue(find(tracks, TrackInfo.Type.SUBTITLE, 0).selected(), "subtitles are on by default");
            assertThrows(UnsupportedOperationException.class, () -> tracks.remove(0));

            assertThrows(IllegalArgumentException.class,
                    () -> player.selectTrack(new TrackInfo(TrackInfo.Type.AUDIO, 2, null, null, false)));
            assertThrows(IllegalArgumentException.class,
                    () -> player.selectTrack(new TrackInfo(TrackInfo.Type.SUBTITLE, 1, null, null, false)));
        }
    }

    /**
     * Two threads ask for the tracks without pause while the player prerolls, plays, switches
     * to the next media and is closed, 30 rounds, in a child JVM where a GLib critical aborts.
     * playbin's per-stream tag queries read freed pads when asked while the streams come up or
     * go down: the tracks of another thread are the ones the loop thread read last.
     */
    @Test
    void tracksAskedFromOtherThreadsWhileStreamsComeAndGo() throws Exception {
        ChildJvm.Result r = ChildJvm.run(TrackQueryRaceChild.class, Map.of("G_DEBUG", "fatal-criticals"),
                Duration.ofSeconds(400), uri, "30");
        assertEquals(0, r.exitCode, r.toString());
        assertFalse(r.err.contains("CRITICAL"), r.toString());
        assertTrue(r.out.contains("queries "), r.toString());
        assertFalse(r.jniWarnings(), r.toString());
    }

    @Test
    void tracksFromAnotherThreadAreTheListTheListenerWasGiven() throws Exception {
        ContentLog log = new ContentLog();
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        try {
            player.addListener(log);
            player.setAudioSink(new AudioRecorder());
            player.useFrameOutput((pixels, format) -> { });
            player.open(uri);
            player.start();
            assertTrue(log.awaitCondition(l -> log.last("tracksChanged") != null, WAIT), log.toString());
            List<TrackInfo> told = log.last("tracksChanged");
            assertEquals(4, told.size(), told.toString());
            assertEquals(told, player.getTracks());
            player.selectTrack(find(told, TrackInfo.Type.AUDIO, 1));
            assertTrue(log.awaitCondition(l -> find(log.last("tracksChanged"), TrackInfo.Type.AUDIO, 1).selected(),
                    WAIT), log.toString());
            assertTrue(find(player.getTracks(), TrackInfo.Type.AUDIO, 1).selected());
            player.close();
            assertEquals(List.of(), player.getTracks());
        } finally {
            player.close();
        }
    }

    @Test
    void switchingAudioWhilePlayingChangesTheToneTheSinkReceives() throws Exception {
        ContentLog log = new ContentLog();
        AudioRecorder sink = new AudioRecorder();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.setAudioSink(sink);
            player.open(uri);
            player.start();
            assertTrue(sink.awaitFirstWrite(30), "no audio");
            assertTrue(awaitAudio(sink, 0.8), "audio stalled");
            TrackInfo de = find(player.getTracks(), TrackInfo.Type.AUDIO, 1);
            player.selectTrack(de);
            assertTrue(log.awaitCondition(l -> {
                List<TrackInfo> last = log.last("tracksChanged");
                return last != null && find(last, TrackInfo.Type.AUDIO, 1).selected();
            }, WAIT), log.toString());
            assertFalse(find(player.getTracks(), TrackInfo.Type.AUDIO, 0).selected());
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            // Switched in place: no seek and no pause on the way.
            assertEquals(0, log.count("seekDone"), log.toString());
            assertEquals(0, log.count("paused"), log.toString());
        }
        AudioRecorder.Open open = sink.opens().get(sink.opens().size() - 1);
        double[] samples = channelZero(sink.consumedStream(), open);
        int rate = open.rate;
        double before = frequency(samples, (int) (0.1 * rate), (int) (0.6 * rate), rate);
        double after = frequency(samples, samples.length - (int) (0.5 * rate), samples.length - rate / 20, rate);
        assertTrue(Math.abs(before - 440) < 30, "before the switch: " + before + " Hz");
        assertTrue(Math.abs(after - 1760) < 60, "after the switch: " + after + " Hz");
    }

    @Test
    void audioSwitchedFromTheFrameCallbackReturnsAtOnceAndTakesEffect() throws Exception {
        ContentLog log = new ContentLog();
        AudioRecorder sink = new AudioRecorder();
        AtomicLong callNanos = new AtomicLong(-1);
        AtomicReference<Throwable> failure = new AtomicReference<>();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.setAudioSink(sink);
            player.useFrameOutput(new FrameListener() {
                @Override
                public void frame(byte[] pixels, VideoFormat format) {
                }

                @Override
                public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
                    // On the video streaming thread, which the switch must not wait for.
                    if (presentationNanos >= SECOND && callNanos.get() < 0) {
                        long t0 = System.nanoTime();
                        try {
                            player.selectTrack(find(player.getTracks(), TrackInfo.Type.AUDIO, 1));
                        } catch (Throwable t) {
                            failure.set(t);
                        }
                        callNanos.set(System.nanoTime() - t0);
                    }
                }
            });
            player.open(uri);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertTrue(find(player.getTracks(), TrackInfo.Type.AUDIO, 1).selected(), player.getTracks().toString());
        }
        assertEquals(null, failure.get());
        assertTrue(callNanos.get() >= 0 && callNanos.get() < 200_000_000L, "selectTrack took " + callNanos + " ns");
        AudioRecorder.Open open = sink.opens().get(sink.opens().size() - 1);
        double[] samples = channelZero(sink.consumedStream(), open);
        int rate = open.rate;
        double after = frequency(samples, samples.length - (int) (0.5 * rate), samples.length - rate / 20, rate);
        assertTrue(Math.abs(after - 1760) < 60, "after the switch: " + after + " Hz");
    }

    /**
     * Subtitle lines that run on long after the last picture: a switch of subtitle track, from a
     * frame callback, then from the application thread, neither hangs the player; its controls
     * still work afterwards and it closes promptly.
     */
    @Test
    void subtitleSwitchOnLinesThatOutlastThePictureDoesNotHang() throws Exception {
        ContentLog log = new ContentLog();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        try {
            player.addListener(log);
            player.useFrameOutput(switchingSubtitles(player, SECOND * 14 / 10, (pixels, format, time) -> { },
                    failure));
            player.open(linesOutlastPicture);
            player.start();
            assertTrue(log.awaitCondition(l -> {
                List<TrackInfo> last = log.last("tracksChanged");
                return last != null && find(last, TrackInfo.Type.SUBTITLE, 1).selected();
            }, WAIT), log.toString());
            player.selectTrack(find(player.getTracks(), TrackInfo.Type.SUBTITLE, 0));
            assertTrue(log.awaitCondition(l -> find(log.last("tracksChanged"), TrackInfo.Type.SUBTITLE, 0).selected(),
                    WAIT), log.toString());
            // The loop thread still runs controls: a seek near the end lands.
            player.seek(2 * SECOND);
            assertTrue(log.await("seekDone", WAIT), log.toString());
            assertEquals(null, failure.get());
        } finally {
            long t0 = System.nanoTime();
            player.close();
            assertTrue(System.nanoTime() - t0 < 5 * SECOND, "close took " + (System.nanoTime() - t0) + " ns");
        }
    }

    /**
     * A seek made right after a subtitle switch, while the lines of both tracks keep coming, lands
     * each time; the player then closes at once. (The thread bringing the lines of the track
     * switched from could be left waiting downstream, and the seek's flush waited for it for good.)
     */
    @Test
    void aSeekRightAfterASubtitleSwitchLandsWhileLinesKeepComing() throws Exception {
        ContentLog log = new ContentLog();
        AtomicLong shown = new AtomicLong(-1);
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        try {
            player.addListener(log);
            player.useFrameOutput(switchingSubtitles(player, -1, (pixels, format, time) -> shown.set(time),
                    new AtomicReference<>()));
            player.open(linesKeepComing);
            player.start();
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (shown.get() < 3 * SECOND && System.nanoTime() < deadline) {
                Thread.sleep(20);
            }
            assertTrue(shown.get() >= 3 * SECOND, "never played to 3 s: " + log);
            for (int round = 0; round < 4; round++) {
                int track = (round + 1) % 2;
                player.selectTrack(find(player.getTracks(), TrackInfo.Type.SUBTITLE, track));
                player.seek((4 + 2 * round) * SECOND);
                int landed = round + 1;
                assertTrue(log.await("seekDone", landed, WAIT), "round " + round + ": " + log);
            }
        } finally {
            long t0 = System.nanoTime();
            player.close();
            assertTrue(System.nanoTime() - t0 < 5 * SECOND, "close took " + (System.nanoTime() - t0) + " ns");
        }
    }

    @Test
    void switchingSubtitleTracksWhilePlayingShowsTheOtherTracksLines() throws Exception {
        // As it is: the first track's line, at its time, and nothing of the second.
        BrightPixels kept = playTwoSubtitles(-1);
        assertTrue(allShow(kept, SECOND * 6 / 10, SECOND * 11 / 10, true), kept.samples().toString());
        assertTrue(allShow(kept, SECOND * 13 / 10, 10 * SECOND, false), kept.samples().toString());

        // Switched to the second track between the two lines, when the demuxer has long read both
        // tracks to their end: the second track's line at its time, and the media still ends.
        BrightPixels switched = playTwoSubtitles(SECOND * 14 / 10);
        assertTrue(allShow(switched, SECOND * 6 / 10, SECOND * 11 / 10, true), switched.samples().toString());
        assertTrue(switched.between(SECOND * 13 / 10, SECOND * 17 / 10).stream().allMatch(s -> s.bright == 0),
                switched.samples().toString());
        assertTrue(allShow(switched, SECOND * 19 / 10, SECOND * 27 / 10, true), switched.samples().toString());
        assertTrue(allShow(switched, SECOND * 29 / 10, 10 * SECOND, false), switched.samples().toString());
    }

    /* Whether the frames shown from `from` to `to` all have a line (or all none), and there was at
     * least one: a loaded machine drops late frames, never all of a window. */
    private static boolean allShow(BrightPixels counter, long from, long to, boolean line) {
        List<BrightPixels.Sample> window = counter.between(from, to);
        return !window.isEmpty() && window.stream().allMatch(s -> line ? s.bright >= 10 : s.bright == 0);
    }

    /* Plays the two-subtitle clip to its end; with `switchAt` >= 0, selects the second subtitle
     * track from the frame callback of the first frame at or after that time. */
    /** What a frame listener does with each frame, with its time. */
    interface TimedFrame {
        void frame(byte[] pixels, VideoFormat format, long presentationNanos);
    }

    /**
     * A frame listener that hands each frame to {@code each} and, from the first frame at or
     * after {@code switchAt} (never when it is negative), selects the second subtitle track
     * once, on the streaming thread; what that throws goes to {@code failure}.
     */
    private static FrameListener switchingSubtitles(GstMediaDecodingPlayer player, long switchAt, TimedFrame each,
                                                    AtomicReference<Throwable> failure) {
        boolean[] switched = {false};
        return new FrameListener() {
            @Override
            public void frame(byte[] pixels, VideoFormat format) {
            }

            @Override
            public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
                each.frame(pixels, format, presentationNanos);
                if (switchAt >= 0 && presentationNanos >= switchAt && !switched[0]) {
                    switched[0] = true;
                    try {
                        player.selectTrack(find(player.getTracks(), TrackInfo.Type.SUBTITLE, 1));
                    } catch (Throwable t) {
                        failure.set(t);
                    }
                }
            }
        };
    }

    private static BrightPixels playTwoSubtitles(long switchAt) throws Exception {
        ContentLog log = new ContentLog();
        BrightPixels counter = new BrightPixels();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(switchingSubtitles(player, switchAt, counter::frame, failure));
            player.open(twoSubtitles);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            List<TrackInfo> tracks = player.getTracks();
            assertEquals(List.of(switchAt < 0, switchAt >= 0),
                    List.of(find(tracks, TrackInfo.Type.SUBTITLE, 0).selected(),
                            find(tracks, TrackInfo.Type.SUBTITLE, 1).selected()), tracks.toString());
            // The switch is not a seek the user asked for.
            assertEquals(0, log.count("seekDone"), log.toString());
        }
        assertEquals(null, failure.get());
        return counter;
    }

    @Test
    void subtitleTrackIsDrawnOnlyWhileOnAndAtItsTime() throws Exception {
        BrightPixels on = playWithSubtitles(true);
        assertTrue(on.between(0, SECOND * 4 / 10).stream().allMatch(s -> s.bright == 0), on.samples().toString());
        assertTrue(on.between(SECOND * 6 / 10, SECOND * 24 / 10).stream().allMatch(s -> s.bright >= 10),
                on.samples().toString());
        assertTrue(on.between(SECOND * 26 / 10, 10 * SECOND).stream().allMatch(s -> s.bright == 0),
                on.samples().toString());
        assertTrue(on.between(SECOND * 6 / 10, SECOND * 24 / 10).size() > 20, on.samples().toString());

        BrightPixels off = playWithSubtitles(false);
        assertTrue(off.samples().size() > 50, off.samples().toString());
        assertTrue(off.samples().stream().allMatch(s -> s.bright == 0), off.samples().toString());
    }

    private static BrightPixels playWithSubtitles(boolean enabled) throws Exception {
        ContentLog log = new ContentLog();
        BrightPixels frames = new BrightPixels();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            player.setAudioSink(new AudioRecorder());
            player.setSubtitlesEnabled(enabled);
            player.open(uri);
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            assertEquals(enabled, find(player.getTracks(), TrackInfo.Type.SUBTITLE, 0).selected());
        }
        return frames;
    }

    @Test
    void subtitlesTurnedOnWhilePlaying() throws Exception {
        ContentLog log = new ContentLog();
        BrightPixels frames = new BrightPixels();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput(frames);
            player.setAudioSink(new AudioRecorder());
            player.setSubtitlesEnabled(false);
            player.open(uri);
            player.start();
            assertTrue(log.await("tracksChanged", WAIT), log.toString());
            while (frames.samples().size() < 5) {
                Thread.sleep(10);
            }
            player.setSubtitlesEnabled(true);
            assertTrue(log.awaitCondition(l -> {
                List<TrackInfo> last = log.last("tracksChanged");
                return last != null && find(last, TrackInfo.Type.SUBTITLE, 0).selected();
            }, WAIT), log.toString());
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        }
        List<BrightPixels.Sample> shown = frames.between(SECOND, SECOND * 24 / 10);
        assertTrue(!shown.isEmpty() && shown.stream().anyMatch(s -> s.bright >= 10), frames.samples().toString());
    }

    private static boolean awaitAudio(AudioRecorder sink, double seconds) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT.toNanos();
        while (System.nanoTime() < deadline) {
            List<AudioRecorder.Open> opens = sink.opens();
            if (!opens.isEmpty()) {
                AudioRecorder.Open o = opens.get(opens.size() - 1);
                if (sink.consumedStream().length >= seconds * o.rate * o.bytesPerFrame) {
                    return true;
                }
            }
            Thread.sleep(20);
        }
        return false;
    }

    /* The first channel as doubles, from signed PCM of 16, 24 or 32 bits. */
    private static double[] channelZero(byte[] pcm, AudioRecorder.Open open) {
        int bytes = open.bytesPerFrame / open.channels;
        int frames = pcm.length / open.bytesPerFrame;
        double[] out = new double[frames];
        ByteBuffer b = ByteBuffer.wrap(pcm).order(open.bigEndian ? ByteOrder.BIG_ENDIAN : ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < frames; i++) {
            int at = i * open.bytesPerFrame;
            switch (bytes) {
            case 2:
                out[i] = b.getShort(at);
                break;
            case 4:
                out[i] = b.getInt(at);
                break;
            default:
                int v = open.bigEndian ? (b.get(at) << 16) | ((b.get(at + 1) & 0xff) << 8) | (b.get(at + 2) & 0xff)
                        : (b.get(at + 2) << 16) | ((b.get(at + 1) & 0xff) << 8) | (b.get(at) & 0xff);
                out[i] = v;
            }
        }
        return out;
    }

    /* The tone's frequency from its zero crossings over [from, to). */
    private static double frequency(double[] s, int from, int to, int rate) {
        assertTrue(from >= 0 && to <= s.length && to - from > rate / 10, "range " + from + ".." + to + " of " + s.length);
        int crossings = 0;
        for (int i = from + 1; i < to; i++) {
            if ((s[i - 1] < 0) != (s[i] < 0)) {
                crossings++;
            }
        }
        double max = Arrays.stream(s, from, to).map(Math::abs).max().orElse(0);
        assertTrue(max > 1000, "silence in " + from + ".." + to);
        return crossings / 2.0 * rate / (to - from);
    }
}
