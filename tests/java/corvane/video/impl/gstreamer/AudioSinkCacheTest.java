package corvane.video.impl.gstreamer;

import static corvane.video.impl.gstreamer.AudioHooks.CLOSE;
import static corvane.video.impl.gstreamer.AudioHooks.DELAY;
import static corvane.video.impl.gstreamer.AudioHooks.PREPARE;
import static corvane.video.impl.gstreamer.AudioHooks.RESET;
import static corvane.video.impl.gstreamer.AudioHooks.WRITE;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.AudioHooks.Caches;
import corvane.video.impl.gstreamer.AudioHooks.Worker;
import corvane.video.impl.gstreamer.testing.FdCapture;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The sink's device methods called directly from native threads, the way GStreamer's threads
 * call them: the cached environments of the write and delay paths, what attaching failures do
 * to them, and what close does. The writer and clock workers stand for the ring-buffer thread
 * and a thread that reads the audio clock.
 */
class AudioSinkCacheTest {
    private final AudioRecorder sink = new AudioRecorder();
    private final Worker writer = new Worker();
    private final Worker clock = new Worker();
    private final Worker stranger = new Worker();

    @AfterEach
    void release() {
        writer.close();
        clock.close();
        stranger.close();
        sink.close();
    }

    /** Both paths cached on their own threads. */
    private Caches primed() {
        sink.delayResult = 123;
        assertEquals(64, writer.call(sink, WRITE, 64, false));
        assertEquals(123, clock.call(sink, DELAY));
        Caches c = AudioHooks.caches(sink);
        assertEquals(writer.threadId(), c.writeThread, c.toString());
        assertEquals(clock.threadId(), c.delayThread, c.toString());
        assertNotEquals(0, c.writeEnv);
        assertNotEquals(0, c.delayEnv);
        assertNotEquals(c.writeEnv, c.delayEnv);
        return c;
    }

    @Test
    void failedDelayAttachLeavesTheWriteCacheAlone() throws Exception {
        Caches before = primed();
        int javaDelays = sink.delayCalls();

        FdCapture.Output out = FdCapture.capture(() -> assertEquals(0, stranger.call(sink, DELAY, 0, true)));
        assertEquals("Could not attach audio delay thread to JVM\n", out.out);
        assertEquals("", out.err);
        Caches after = AudioHooks.caches(sink);
        assertEquals(before.writeThread, after.writeThread, after.toString());
        assertEquals(before.writeEnv, after.writeEnv, after.toString());
        assertEquals(before.delayThread, after.delayThread, "the cached thread id is kept");
        assertEquals(0, after.delayEnv, "the cached environment is cleared");
        assertEquals(javaDelays, sink.delayCalls());

        // The write path goes on with its own environment, silently.
        out = FdCapture.capture(() -> assertEquals(64, writer.call(sink, WRITE, 64, false)));
        assertEquals("", out.out + out.err);
        assertArrayEquals(AudioHooks.pattern(64), sink.offers().get(1));
        assertEquals(before.writeEnv, AudioHooks.caches(sink).writeEnv);

        // The thread still cached for delay finds no environment, until another thread attaches.
        out = FdCapture.capture(() -> assertEquals(0, clock.call(sink, DELAY)));
        assertEquals("Could not get JVM environment!\n", out.err);
        assertEquals("", out.out);
        assertEquals(123, stranger.call(sink, DELAY));
        assertEquals(stranger.threadId(), AudioHooks.caches(sink).delayThread);
        assertEquals(123, clock.call(sink, DELAY));
        assertEquals(javaDelays + 2, sink.delayCalls());
    }

    @Test
    void failedWriteAttachLeavesTheDelayCacheAlone() throws Exception {
        Caches before = primed();

        FdCapture.Output out = FdCapture.capture(() -> assertEquals(0, stranger.call(sink, WRITE, 64, true)));
        assertEquals("Could not write audio\nCould not write audio\n", out.out);
        Caches after = AudioHooks.caches(sink);
        assertEquals(before.writeThread, after.writeThread, "the cached thread id is kept");
        assertEquals(0, after.writeEnv, "the cached environment is cleared");
        assertEquals(before.delayThread, after.delayThread, after.toString());
        assertEquals(before.delayEnv, after.delayEnv, after.toString());
        assertEquals(1, sink.offers().size());

        // The cached writer has no environment now; another thread that attaches takes over.
        out = FdCapture.capture(() -> assertEquals(0, writer.call(sink, WRITE, 64, false)));
        assertEquals("Could not write audio\nCould not write audio\n", out.out);
        assertEquals(1, sink.offers().size());
        assertEquals(32, stranger.call(sink, WRITE, 32, false));
        assertEquals(stranger.threadId(), AudioHooks.caches(sink).writeThread);
        assertEquals(16, writer.call(sink, WRITE, 16, false));
        assertEquals(writer.threadId(), AudioHooks.caches(sink).writeThread);
        assertEquals(List.of(64, 32, 16), sink.offers().stream().map(b -> b.length).collect(java.util.stream.Collectors.toList()));
        assertEquals(123, clock.call(sink, DELAY));
    }

    static Stream<Arguments> closers() {
        return Stream.of(
                Arguments.of("a fresh thread", false, true),
                Arguments.of("a fresh thread", false, false),
                Arguments.of("the writing thread", true, true),
                Arguments.of("the writing thread", true, false));
    }

    @ParameterizedTest(name = "close on {0}, audioClose returns {2}")
    @MethodSource("closers")
    void closeMakesBothPathsLookTheirThreadsUpAgain(String name, boolean onWriter, boolean javaResult) {
        primed();
        sink.closeResult = javaResult;
        try (Worker fresh = new Worker()) {
            Worker closer = onWriter ? writer : fresh;
            assertEquals(javaResult ? 1 : 0, closer.call(sink, CLOSE));
            // The one-shot call detaches only a thread it attached itself.
            assertEquals(onWriter, closer.attached());
        }
        assertEquals(List.of("audioWrite", "audioClose"), sink.calls());
        Caches closed = AudioHooks.caches(sink);
        assertEquals(0, closed.writeThread, closed.toString());
        assertEquals(0, closed.delayThread, closed.toString());
        assertTrue(writer.attached());
        assertTrue(clock.attached());

        assertEquals(48, writer.call(sink, WRITE, 48, false));
        assertEquals(123, clock.call(sink, DELAY));
        Caches again = AudioHooks.caches(sink);
        assertEquals(writer.threadId(), again.writeThread, again.toString());
        assertEquals(clock.threadId(), again.delayThread, again.toString());
        assertNotEquals(0, again.writeEnv);
        assertNotEquals(0, again.delayEnv);
        assertArrayEquals(AudioHooks.pattern(48), sink.offers().get(1));
    }

    static Stream<Arguments> oneShotCalls() {
        return Stream.of(
                Arguments.of("prepare", PREPARE, "audiosink open failed!\n"),
                Arguments.of("close", CLOSE, ""),
                Arguments.of("reset", RESET, ""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("oneShotCalls")
    void oneShotCallThatCannotAttachFailsAndChangesNothing(String name, int op, String message) throws Exception {
        Caches before = primed();
        List<String> calls = sink.calls();
        FdCapture.Output out = FdCapture.capture(() -> assertEquals(0, stranger.call(sink, op, 0, true)));
        assertEquals(message, out.out);
        assertEquals("", out.err);
        assertEquals(calls, sink.calls(), "Java was called");
        Caches after = AudioHooks.caches(sink);
        assertEquals(List.of(before.writeThread, before.writeEnv, before.delayThread, before.delayEnv),
                List.of(after.writeThread, after.writeEnv, after.delayThread, after.delayEnv));
        assertFalse(stranger.attached());
    }

    @ParameterizedTest(name = "audioOpen returns {0}")
    @ValueSource(booleans = {true, false})
    void prepareAnnouncesTheFormatAndReturnsJavasAnswer(boolean ready) {
        sink.openResult = ready;
        assertEquals(ready ? 1 : 0, stranger.call(sink, PREPARE));
        assertEquals("[audioOpen(22050, 4, 2, true, 17640)]", sink.opens().toString());
        assertFalse(stranger.attached());
        stranger.call(sink, RESET);
        assertEquals(List.of("audioOpen", "audioReset"), sink.calls());
    }

    static Stream<Arguments> delayAnswers() {
        return Stream.of(
                Arguments.of(4410, false, 4410L),
                Arguments.of(0, false, 0L),
                Arguments.of(-5, false, 0L),
                Arguments.of(Integer.MIN_VALUE, false, 0L),
                Arguments.of(4410, true, 0L));
    }

    @ParameterizedTest(name = "audioDelay gives {0}, throws {1}")
    @MethodSource("delayAnswers")
    void delayIsAFrameCount(int javaResult, boolean thrown, long expected) throws Exception {
        sink.delayResult = javaResult;
        sink.delayThrows = thrown;
        // call() fails if an exception is left pending on the worker.
        FdCapture.capture(() -> assertEquals(expected, clock.call(sink, DELAY)));
        sink.delayThrows = false;
        sink.delayResult = 7;
        assertEquals(7, clock.call(sink, DELAY));
    }

    @Test
    void writeThatCannotCreateItsArrayReturnsZeroAndLeavesNoException() throws Exception {
        FdCapture.Output out = FdCapture.capture(
                () -> assertEquals(0, writer.call(sink, WRITE, Integer.MAX_VALUE, false)));
        assertTrue(sink.offers().isEmpty(), "audioWrite was called");
        assertTrue(out.err.contains("OutOfMemoryError"), out.toString());
        assertEquals(64, writer.call(sink, WRITE, 64, false));
        assertArrayEquals(AudioHooks.pattern(64), sink.offers().get(0));
    }
}
