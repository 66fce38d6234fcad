package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.ContentLog;
import corvane.video.impl.gstreamer.testing.GstLaunch;
import corvane.video.impl.gstreamer.testing.MediaHooks;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.Optional;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Tags written into generated media come back, merged, through getMetadata and metadataChanged. */
class MetadataTest {
    private static final Duration WAIT = Duration.ofSeconds(30);
    /* Outside the Basic Multilingual Plane too: the text must cross as real UTF-8. */
    private static final String TITLE = "Ünïcödé title 🎬";
    private static final String TAGS = "tags=\"" + tag("title", TITLE) + "," + tag("artist", "Some Artist") + ","
            + tag("album", "An Album") + "," + tag("genre", "Test Genre") + "," + tag("comment", "A comment") + "\"";

    /* One tag in the structure syntax taginject reads, inside a quoted property value. */
    private static String tag(String name, String value) {
        return name + "=(string)\\\"" + value + "\\\"";
    }

    @TempDir
    static Path dir;

    @BeforeAll
    static void makeMedia() throws Exception {
        // Tags on both streams before the muxer (Matroska keeps a title per track, the rest for the file).
        GstLaunch.make(dir.resolve("tagged.mkv"), "videotestsrc", "num-buffers=25", "!",
                "video/x-raw,width=160,height=120,framerate=25/1", "!", "theoraenc", "!", "taginject", TAGS, "!",
                "queue", "!", "mux.", "audiotestsrc", "num-buffers=20", "!", "audioconvert", "!", "vorbisenc", "!",
                "taginject", TAGS, "!",
                "queue", "!", "mux.", "matroskamux", "name=mux", "!", "filesink",
                "location=" + dir.resolve("tagged.mkv"));
        // Tags given to the Vorbis encoder, which writes them as its comments.
        GstLaunch.make(dir.resolve("tagged.ogg"), "videotestsrc", "num-buffers=25", "!",
                "video/x-raw,width=160,height=120,framerate=25/1", "!", "theoraenc", "!", "queue", "!", "mux.",
                "audiotestsrc", "num-buffers=20", "!", "audioconvert", "!", "taginject", TAGS, "!", "vorbisenc", "!",
                "queue", "!", "mux.", "oggmux", "name=mux", "!", "filesink", "location=" + dir.resolve("tagged.ogg"));
        // H.264 and AAC in MP4, the muxer taking the tags.
        GstLaunch.make(dir.resolve("tagged.mp4"), "videotestsrc", "num-buffers=25", "!",
                "video/x-raw,width=160,height=120,framerate=25/1", "!", "x264enc", "!", "taginject", TAGS, "!",
                "queue", "!", "mux.", "audiotestsrc", "num-buffers=20", "!", "audioconvert", "!", "avenc_aac", "!",
                "queue", "!", "mux.", "mp4mux", "name=mux", "!", "filesink", "location=" + dir.resolve("tagged.mp4"));
    }

    static List<Arguments> media() {
        return List.of(
                Arguments.of("tagged.mkv", "Matroska", "Theora", "Vorbis"),
                Arguments.of("tagged.ogg", "Ogg", "Theora", "Vorbis"),
                Arguments.of("tagged.mp4", "MP4", "H.264", "AAC"));
    }

    @ParameterizedTest
    @MethodSource("media")
    void tagsAndCodecsComeBack(String file, String container, String videoCodec, String audioCodec)
            throws Exception {
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            assertSame(Metadata.EMPTY, player.getMetadata(), "before open");
            player.open(dir.resolve(file).toUri().toString());
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            Metadata m = player.getMetadata();
            String all = m.all().toString();
            assertEquals(Optional.of(TITLE), m.title(), all);
            assertEquals(Optional.of("Some Artist"), m.artist(), all);
            assertEquals(Optional.of("An Album"), m.album(), all);
            assertEquals(Optional.of("Test Genre"), m.genre(), all);
            assertEquals(Optional.of("A comment"), m.comment(), all);
            assertTrue(m.containerFormat().orElse("").contains(container), all);
            assertTrue(m.videoCodec().orElse("").contains(videoCodec), all);
            assertTrue(m.audioCodec().orElse("").contains(audioCodec), all);
            assertEquals(m.title().get(), m.all().get("title"));
            assertThrows(UnsupportedOperationException.class, () -> m.all().put("title", "x"));

            // The events: on the loop thread, each one a change, the last one what getMetadata says.
            List<ContentLog.Event> events = log.events("metadataChanged");
            assertTrue(!events.isEmpty(), log.toString());
            Metadata previous = null;
            for (ContentLog.Event e : events) {
                assertEquals("gst-main-loop", e.thread.getName());
                assertNotEquals(previous, e.argument, "an event without a change: " + events);
                previous = (Metadata) e.argument;
            }
            assertEquals(m, previous);
        }
    }

    @Test
    void aBurstOfTagMessagesGivesOneEventWithAllOfThem() throws Exception {
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.useFrameOutput((pixels, format) -> { });
            player.open(dir.resolve("tagged.mkv").toUri().toString());
            player.pause();
            assertTrue(log.await("tracksChanged", WAIT), log.toString());
            // The media's own tags have come; wait until no more arrive.
            long before;
            do {
                before = log.count("metadataChanged");
                Thread.sleep(300);
            } while (log.count("metadataChanged") != before);

            MediaHooks.postTagBurst(player, 12);
            assertTrue(log.awaitCondition(l -> player.getMetadata().get("isrc").isPresent(), WAIT), log.toString());
            Thread.sleep(300);
            List<ContentLog.Event> events = log.events("metadataChanged");
            List<ContentLog.Event> burst = events.subList((int) before, events.size());
            // One call in the ideal case; a loop thread woken between two posts may make it two or
            // three. A call per message would be twelve.
            assertTrue(!burst.isEmpty() && burst.size() <= 3, burst.size() + " calls: " + burst);
            Metadata last = (Metadata) burst.get(burst.size() - 1).argument;
            assertEquals(Optional.of("burst 0"), last.get("organization"), last.toString());
            assertEquals(Optional.of("burst 11"), last.get("isrc"), last.toString());
            assertEquals(Optional.of(TITLE), last.title(), "the media's own tags stay: " + last);
            assertEquals(last, player.getMetadata());
        }
    }

    /** Matroska names each track ("Audio", "Video"): a name of a track is no title of the media. */
    @ParameterizedTest
    @ValueSource(strings = {"untitled.webm", "untitled-audio.mkv"})
    void aTracksOwnNameIsNotTheMediasTitle(String name) throws Exception {
        Path file = dir.resolve(name);
        if (name.endsWith(".webm")) {
            GstLaunch.make(file, "videotestsrc", "num-buffers=25", "!", "video/x-raw,width=160,height=120,framerate=25/1",
                    "!", "vp8enc", "!", "queue", "!", "mux.", "audiotestsrc", "num-buffers=20", "!", "audioconvert", "!",
                    "vorbisenc", "!", "queue", "!", "mux.", "webmmux", "name=mux", "!", "filesink", "location=" + file);
        } else {
            GstLaunch.make(file, "audiotestsrc", "num-buffers=20", "!", "audioconvert", "!", "vorbisenc", "!",
                    "matroskamux", "!", "filesink", "location=" + file);
        }
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.open(file.toUri().toString());
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            Metadata m = player.getMetadata();
            assertEquals(Optional.empty(), m.title(), m.all().toString());
            assertTrue(m.audioCodec().orElse("").contains("Vorbis"), m.all().toString());
        }
    }

    @Test
    void bitrateAndDateAreTyped() throws Exception {
        Path file = GstLaunch.make(dir.resolve("dated.ogg"), "audiotestsrc", "num-buffers=20", "!", "audioconvert",
                "!", "taginject", "tags=\"datetime=(GstDateTime)2021-03-04,title=(string)Dated\"", "!", "vorbisenc", "bitrate=96000", "!",
                "oggmux", "!", "filesink", "location=" + dir.resolve("dated.ogg"));
        ContentLog log = new ContentLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.open(file.toUri().toString());
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            Metadata m = player.getMetadata();
            assertTrue(m.date().orElse("").startsWith("2021-03-04"), m.toString());
            assertEquals(96000, m.bitrate().orElse(-1), m.toString());
        }
    }

    @Test
    void mediaWithoutTagsStillNamesItsCodecsAndClosedPlayerHasNone() throws Exception {
        GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        ContentLog log = new ContentLog();
        try {
            player.addListener(log);
            player.open(corvane.video.impl.gstreamer.testing.Media.uri("short.ogg"));
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            Metadata m = player.getMetadata();
            assertTrue(m.title().isEmpty(), m.toString());
            assertTrue(m.videoCodec().orElse("").contains("Theora"), m.toString());
        } finally {
            player.close();
        }
        assertSame(Metadata.EMPTY, player.getMetadata(), "after close");
        assertTrue(Files.isDirectory(dir));
    }
}
