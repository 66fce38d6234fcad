package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** audioClose when the sink's pipeline closes, and a closed sink playing again. */
class AudioSinkCloseTest {
    private static final Duration WAIT = Duration.ofSeconds(20);

    @TempDir
    static Path dir;

    enum CloseAt { END_OF_STREAM, PLAYING, PAUSED }

    static Stream<Arguments> closings() {
        return Stream.of(
                Arguments.of(CloseAt.END_OF_STREAM, true),
                Arguments.of(CloseAt.PLAYING, false),
                Arguments.of(CloseAt.PAUSED, true));
    }

    @ParameterizedTest(name = "close at {0}, audioClose returns {1}")
    @MethodSource("closings")
    void playerCloseEndsWithOneAudioClose(CloseAt at, boolean closeResult) throws Exception {
        AudioFixture au = AudioFixture.write(dir, 16000, 2, 2, 0.6);
        AudioRecorder sink = new AudioRecorder();
        sink.closeResult = closeResult;
        EventLog log = new EventLog();
        FdCapture.Output out = FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setAudioSink(sink);
                player.open(au.path.toUri().toString());
                player.start();
                if (at == CloseAt.END_OF_STREAM) {
                    assertTrue(log.await("endOfStream", WAIT), log.toString());
                } else {
                    assertTrue(sink.awaitFirstWrite(20), "no write");
                    if (at == CloseAt.PAUSED) {
                        player.pause();
                    }
                }
            }
        });
        assertEquals(1, out.countOutLines("gst release"), out.toString());
        List<String> calls = sink.calls();
        assertEquals("audioOpen", calls.get(0), calls.toString());
        assertEquals("audioClose", calls.get(calls.size() - 1), sink.callOutline().toString());
        assertEquals(1, calls.stream().filter("audioClose"::equals).count(), sink.callOutline().toString());
        assertEquals(1, calls.stream().filter("audioOpen"::equals).count(), sink.callOutline().toString());
        if (at == CloseAt.END_OF_STREAM) {
            AudioFixture.assertSamplesInSilence(au.littleEndianData(), sink.offeredStream(), au.bytesPerFrame(), 0);
        }
    }

    @ParameterizedTest(name = "audioClose returns {0}")
    @ValueSource(booleans = {true, false})
    void closedSinkPlaysAgain(boolean closeResult) throws Exception {
        // 16-bit big-endian stereo that reaches the sink as it is in the file.
        AudioFixture au = AudioFixture.write(dir, 16000, 2, 2, 0.3);
        AudioRecorder sink = new AudioRecorder();
        sink.closeResult = closeResult;
        try {
            for (int run = 1; run <= 2; run++) {
                int before = sink.offers().size();
                assertEquals("eos", AudioHooks.playFile(sink, au.path, 20_000), "run " + run);
                AudioHooks.Caches c = AudioHooks.caches(sink);
                assertEquals(0, c.writeThread, "run " + run + ": " + c);
                assertEquals(0, c.delayThread, "run " + run + ": " + c);

                AudioRecorder.Open open = sink.opens().get(run - 1);
                assertEquals("audioOpen(16000, 4, 2, true, 12800)", open.toString());
                List<byte[]> offers = sink.offers();
                java.io.ByteArrayOutputStream stream = new java.io.ByteArrayOutputStream();
                offers.subList(before, offers.size()).forEach(b -> stream.write(b, 0, b.length));
                AudioFixture.assertSamplesInSilence(au.data, stream.toByteArray(), au.bytesPerFrame(), 0);
            }
            List<String> outline = sink.callOutline();
            // Resets may come between writes (the base class resynchronises after a stall on a
            // busy machine): they are left out, and the writes on either side of one are one
            // run of writes.
            List<String> lifecycle = new java.util.ArrayList<>();
            for (String c : sink.calls()) {
                boolean moreWrites = c.equals("audioWrite") && !lifecycle.isEmpty()
                        && lifecycle.get(lifecycle.size() - 1).equals("audioWrite");
                if (!c.equals("audioReset") && !moreWrites) {
                    lifecycle.add(c);
                }
            }
            assertEquals(List.of("audioOpen", "audioWrite", "audioClose", "audioOpen", "audioWrite", "audioClose"),
                    lifecycle, outline.toString());
        } finally {
            sink.close();
        }
    }
}
