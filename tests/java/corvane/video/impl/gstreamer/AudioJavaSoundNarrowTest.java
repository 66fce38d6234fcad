package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The 16-bit fallback of the Java Sound sink: a device that takes no 24- or 32-bit line gets
 * each sample's top 16 bits, little-endian, in order.
 */
class AudioJavaSoundNarrowTest {
    /** Two samples, 0x7f3a.. (large positive) and 0x80c5.. (large negative), in each layout. */
    @ParameterizedTest
    @CsvSource({
        "4, false, 11 22 3a 7f 44 55 c5 80",
        "4, true,  7f 3a 22 11 80 c5 55 44",
        "3, false, 22 3a 7f 55 c5 80",
        "3, true,  7f 3a 22 80 c5 55",
        // A trailing partial sample is not converted.
        "4, false, 11 22 3a 7f 44 55 c5 80 99 99"})
    void keepsTheTopSixteenBitsOfEachSample(int sampleBytes, boolean bigEndian, String hex) {
        String[] parts = hex.trim().split(" ");
        byte[] data = new byte[parts.length];
        for (int i = 0; i < parts.length; i++) {
            data[i] = (byte) Integer.parseInt(parts[i], 16);
        }
        byte[] out = new byte[8];
        int n = JavaSoundAudioSink.narrowTo16(data, data.length, sampleBytes, bigEndian, out);
        assertEquals(4, n);
        assertArrayEquals(new byte[] {0x3a, 0x7f, (byte) 0xc5, (byte) 0x80},
                java.util.Arrays.copyOf(out, 4));
    }
}
