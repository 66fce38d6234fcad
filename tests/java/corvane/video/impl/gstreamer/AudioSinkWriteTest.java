package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What audioWrite returns goes back to GStreamer unchanged: the player plays a clip to the end
 * whether the sink takes every byte, part of each offer (the rest is offered again), or rejects
 * some offers with a negative count or an exception (those segments are dropped, not offered
 * again).
 */
class AudioSinkWriteTest {
    private static final Duration WAIT = Duration.ofSeconds(20);

    @TempDir
    static Path dir;

    enum Expect {
        /** Every byte consumed, each offered once. */
        ALL,
        /** Every byte consumed; an offer taken in part is followed by exactly its rest. */
        PARTS,
        /** Every byte offered exactly once; the rejected offers are not consumed. */
        DROPS
    }

    static Stream<Arguments> policies() {
        AudioRecorder.WritePolicy third = (i, n) -> n > 8 ? n / 3 + 1 : n;
        AudioRecorder.WritePolicy negative = (i, n) -> i % 4 != 3 ? n : i % 8 == 3 ? -1 : Integer.MIN_VALUE;
        AudioRecorder.WritePolicy throwing = (i, n) -> {
            if (i % 4 == 3) {
                throw new IllegalStateException("test sink refuses write " + i);
            }
            return n;
        };
        return Stream.of(
                Arguments.of("takes every byte", AudioRecorder.TAKE_ALL, Expect.ALL),
                Arguments.of("takes a third of each offer", third, Expect.PARTS),
                Arguments.of("returns -1 or MIN_VALUE for every fourth offer", negative, Expect.DROPS),
                Arguments.of("throws for every fourth offer", throwing, Expect.DROPS));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("policies")
    void writeResultsArePassedBackAndPlaybackEnds(String name, AudioRecorder.WritePolicy policy, Expect expect)
            throws Exception {
        AudioFixture au = AudioFixture.write(dir, 16000, 2, 2, 0.5);
        AudioRecorder sink = new AudioRecorder(policy);
        EventLog log = new EventLog();
        long[] closeNanos = new long[1];
        FdCapture.capture(() -> {
            GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
            try {
                player.addListener(log);
                player.setAudioSink(sink);
                player.open(au.path.toUri().toString());
                player.start();
                assertTrue(log.await("endOfStream", WAIT), log.toString());
            } finally {
                long t = System.nanoTime();
                player.close();
                closeNanos[0] = System.nanoTime() - t;
            }
        });
        assertTrue(closeNanos[0] < Duration.ofSeconds(5).toNanos(), "close took " + closeNanos[0] / 1_000_000 + " ms");
        assertEquals(List.of("opened", "durationAvailable", "started", "endOfStream"), log.names());

        List<byte[]> offers = sink.offers();
        List<Integer> results = sink.results();
        int bpf = au.bytesPerFrame();
        byte[] samples = au.littleEndianData();
        switch (expect) {
        case ALL:
            assertArrayEquals(sink.offeredStream(), sink.consumedStream());
            AudioFixture.assertSamplesInSilence(samples, sink.consumedStream(), bpf, 0);
            break;
        case PARTS:
            AudioFixture.assertSamplesInSilence(samples, sink.consumedStream(), bpf, 0);
            int partial = 0;
            for (int i = 0; i + 1 < offers.size(); i++) {
                byte[] offer = offers.get(i);
                int took = results.get(i);
                if (took < offer.length) {
                    partial++;
                    assertArrayEquals(Arrays.copyOfRange(offer, took, offer.length), offers.get(i + 1),
                            "write " + (i + 1) + " is not the rest of write " + i + " after " + took + " bytes");
                }
            }
            assertTrue(partial > 10, "only " + partial + " partial writes");
            break;
        case DROPS:
            AudioFixture.assertSamplesInSilence(samples, sink.offeredStream(), bpf, 0);
            long rejected = results.stream().filter(r -> r < 0).count() + sink.threwAt().size();
            assertTrue(rejected > 10, "only " + rejected + " rejected writes");
            break;
        }
    }
}
