package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.Media;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Text that the JVM's modified UTF-8 would mangle (characters outside the Basic Multilingual
 * Plane, which it encodes as surrogate pairs) crosses to GStreamer and back intact.
 */
class TextAcrossTheBoundaryTest {
    private static final Duration WAIT = Duration.ofSeconds(20);

    @TempDir
    Path dir;

    /* A raw (unescaped) file URI whose name holds the character, as a user might pass it. */
    private static String rawFileUri(Path file) {
        return "file://" + file.toAbsolutePath();
    }

    @ParameterizedTest
    @ValueSource(strings = {"clip-\uD83D\uDE00.mkv", "\uD834\uDD1E music \u00e9\u00e8.mkv", "plain.mkv"})
    void aRawUriOutsideTheBmpPlays(String name) throws Exception {
        Path file = dir.resolve(name);
        Files.copy(Media.file("short.mkv"), file);
        EventLog log = new EventLog();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(rawFileUri(file));
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
            }
        });
        assertEquals(0, log.count("error"), log.toString());
    }

    @ParameterizedTest
    @ValueSource(strings = {"folder-\uD83C\uDFB5", "\u00fcber \uD83D\uDE80 ordner"})
    void anErrorTextWithTheCharacterArrivesWhole(String name) throws Exception {
        // filesrc names the path in its error text when the URI is a directory.
        Path folder = Files.createDirectory(dir.resolve(name));
        EventLog log = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.open(rawFileUri(folder));
                player.start();
                assertTrue(log.await("error", WAIT), log.toString());
            }
        });
        List<String> messages = log.events().stream().filter(e -> e.name.equals("error"))
                .map(e -> e.argument).collect(Collectors.toList());
        assertTrue(messages.get(0).contains(folder.toAbsolutePath().toString()),
                "error text " + messages + " does not name " + folder);
        // The printed line is the same text, byte for byte in UTF-8.
        assertTrue(out.out.contains("Error: " + messages.get(0) + " "), out.toString());
    }
}
