package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Where files were left and which were played last, as kept between runs in the config folder. */
class RememberedTest {
    private static final long S = 1_000_000_000L;
    private final ByteArrayOutputStream err = new ByteArrayOutputStream();
    private final Console console = new Console(new PrintStream(new ByteArrayOutputStream()),
            new PrintStream(err, true, StandardCharsets.UTF_8), false);

    /** Left at {@code at} of {@code duration} seconds (-1: unknown): resumed there next time, or from the start. */
    @ParameterizedTest
    @CsvSource({
        "15, 40, 15",    // the middle: kept
        "3, 40, -1",     // near the start
        "37, 40, -1",    // near the end
        "40, 40, -1",    // at the end
        "15, -1, -1",    // a stream of unknown length
        "6, 12, 6"})     // a short clip: kept when more than 5 s from both ends
    void aPositionIsKeptOnlyAwayFromBothEnds(long at, long duration, long expected, @TempDir Path dir) {
        Remembered r = new Remembered(dir, true, console);
        r.left("file:///a.mkv", at * S, duration < 0 ? -1 : duration * S);
        Remembered next = new Remembered(dir, true, console);
        assertEquals(expected < 0 ? -1 : expected * S, next.resumePosition("file:///a.mkv"));
    }

    @Test
    void leavingAgainReplacesThePositionAndPlayingToTheEndForgetsIt(@TempDir Path dir) {
        Remembered r = new Remembered(dir, true, console);
        r.left("file:///a.mkv", 15 * S, 100 * S);
        r.left("file:///b.mkv", 20 * S, 100 * S);
        r.left("file:///a.mkv", 30 * S, 100 * S);
        assertEquals(30 * S, new Remembered(dir, true, console).resumePosition("file:///a.mkv"));
        r.left("file:///a.mkv", -1, -1);
        Remembered next = new Remembered(dir, true, console);
        assertEquals(-1, next.resumePosition("file:///a.mkv"));
        assertEquals(20 * S, next.resumePosition("file:///b.mkv"));
    }

    @Test
    void withResumingOffNothingIsReadOrWritten(@TempDir Path dir) throws Exception {
        new Remembered(dir, true, console).left("file:///a.mkv", 15 * S, 100 * S);
        Remembered off = new Remembered(dir, false, console);
        assertEquals(-1, off.resumePosition("file:///a.mkv"));
        off.left("file:///a.mkv", 50 * S, 100 * S);
        assertEquals(15 * S, new Remembered(dir, true, console).resumePosition("file:///a.mkv"));
    }

    @Test
    void recentFilesAreMostRecentFirstWithoutRepeatsAndAtMostTen(@TempDir Path dir) {
        Remembered r = new Remembered(dir, false, console);
        List<String> expected = new ArrayList<>();
        for (int i = 0; i < 12; i++) {
            r.played("file:///" + i + ".mkv");
            expected.add(0, "file:///" + i + ".mkv");
        }
        r.played("file:///5.mkv");
        expected.remove("file:///5.mkv");
        expected.add(0, "file:///5.mkv");
        assertEquals(expected.subList(0, Remembered.RECENT_MAX), new Remembered(dir, false, console).recent());
    }

    @Test
    void damagedLinesAreSkippedAndAnUnwritableFolderIsReportedNotThrown(@TempDir Path dir) throws Exception {
        Files.writeString(dir.resolve("positions"), "soon\tfile:///a.mkv\n15000000000\tfile:///b.mkv\nnonsense\n");
        Remembered r = new Remembered(dir, true, console);
        assertEquals(-1, r.resumePosition("file:///a.mkv"));
        assertEquals(15 * S, r.resumePosition("file:///b.mkv"));

        Path notADir = dir.resolve("file");
        Files.writeString(notADir, "x");
        Remembered broken = new Remembered(notADir.resolve("jnm-play"), true, console);
        broken.played("file:///a.mkv");
        String said = err.toString(StandardCharsets.UTF_8);
        assertTrue(said.startsWith("jnm-play: cannot write "), said);
        assertFalse(broken.recent().isEmpty(), "the list in memory still works");
    }
}
