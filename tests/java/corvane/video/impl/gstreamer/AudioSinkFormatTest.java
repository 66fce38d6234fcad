package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What audioOpen announces is what then reaches audioWrite: a hand-written big-endian .au file
 * played by the player, once with playbin converting to native order (its default) and once
 * with playbin told to leave the audio alone, so that big-endian samples reach the sink.
 */
class AudioSinkFormatTest {
    private static final Duration WAIT = Duration.ofSeconds(20);

    @TempDir
    static Path dir;

    static Stream<Arguments> formats() {
        return Stream.of(
                // rate, channels, bytes per sample, playbin converts
                Arguments.of(22050, 2, 2, false),
                Arguments.of(8000, 1, 2, false),
                Arguments.of(48000, 2, 2, false),
                Arguments.of(16000, 2, 3, false),
                Arguments.of(11025, 1, 4, false),
                Arguments.of(22050, 2, 2, true),
                Arguments.of(16000, 2, 3, true),
                Arguments.of(32000, 1, 4, true));
    }

    @ParameterizedTest(name = "{0} Hz, {1} ch, {2} bytes per sample, playbin converts: {3}")
    @MethodSource("formats")
    void openArgumentsDescribeTheDeliveredBytes(int rate, int channels, int bytesPerSample, boolean converted)
            throws Exception {
        AudioFixture au = AudioFixture.write(dir, rate, channels, bytesPerSample, 0.3);
        AudioRecorder sink = new AudioRecorder();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.setAudioSink(sink);
            if (!converted) {
                AudioHooks.passThroughAudio(player);
            }
            player.open(au.path.toUri().toString());
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        }

        List<AudioRecorder.Open> opens = sink.opens();
        assertEquals(1, opens.size(), opens.toString());
        AudioRecorder.Open open = opens.get(0);
        // Native order here is little-endian: converted audio must say so.
        boolean bigEndian = !converted;
        assertEquals(List.of(rate, au.bytesPerFrame(), channels, bigEndian),
                List.of(open.rate, open.bytesPerFrame, open.channels, open.bigEndian), open.toString());
        assertEquals(sink.ringBufferBytesAtFirstWrite(), open.bufferSize,
                "buffer size is not the ring buffer's segment size times segment count");
        assertEquals(0, open.bufferSize % open.bytesPerFrame, open.toString());

        byte[] expected = bigEndian ? au.data : au.littleEndianData();
        AudioFixture.assertSamplesInSilence(expected, sink.offeredStream(), open.bytesPerFrame,
                au.framesGStreamerMayDropAtStart());
    }
}
