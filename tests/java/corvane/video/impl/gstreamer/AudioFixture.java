package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A Sun .au file written by hand: big-endian signed PCM of 16, 24 or 32 bits, mono or stereo,
 * whose frames are never all zero, so that the file's samples can be told from the silence an
 * audio sink plays around them.
 */
final class AudioFixture {
    final Path path;
    final int rate;
    final int channels;
    final int bytesPerSample;
    /** The samples, big-endian (as an .au file stores them; a WAV file holds them little-endian). */
    final byte[] data;

    private AudioFixture(Path path, int rate, int channels, int bytesPerSample, byte[] data) {
        this.path = path;
        this.rate = rate;
        this.channels = channels;
        this.bytesPerSample = bytesPerSample;
        this.data = data;
    }

    int bytesPerFrame() {
        return channels * bytesPerSample;
    }

    static AudioFixture write(Path dir, int rate, int channels, int bytesPerSample, double seconds)
            throws IOException {
        int frames = (int) Math.round(rate * seconds);
        ByteBuffer samples = ByteBuffer.allocate(frames * channels * bytesPerSample); // big-endian
        for (int i = 0; i < frames; i++) {
            for (int c = 0; c < channels; c++) {
                // 100..20099, negated on odd channels: never zero, and both signs.
                long v = (i * 37L + c * 1000L) % 20000 + 100;
                if (c % 2 == 1) {
                    v = -v;
                }
                // Fill the low bytes of wider samples too, so byte order shows everywhere.
                long wide = v << (8 * (bytesPerSample - 2)) | (i & ((1L << (8 * (bytesPerSample - 2))) - 1));
                for (int b = bytesPerSample - 1; b >= 0; b--) {
                    samples.put((byte) (wide >> (8 * b)));
                }
            }
        }
        byte[] data = samples.array();
        int encoding = bytesPerSample == 2 ? 3 : bytesPerSample == 3 ? 4 : 5;
        ByteBuffer header = ByteBuffer.allocate(24);
        header.putInt(0x2e736e64); // ".snd"
        header.putInt(24);
        header.putInt(data.length);
        header.putInt(encoding);
        header.putInt(rate);
        header.putInt(channels);
        Path path = dir.resolve("pcm" + 8 * bytesPerSample + "be-" + rate + "-" + channels + ".au");
        ByteArrayOutputStream file = new ByteArrayOutputStream();
        file.write(header.array());
        file.write(data);
        Files.write(path, file.toByteArray());
        return new AudioFixture(path, rate, channels, bytesPerSample, data);
    }

    /**
     * The same samples in a RIFF WAV file beside this one (little-endian PCM): for what an .au
     * file cannot show, because GStreamer 1.22's auparse cannot seek (after any seek it plays
     * the file's header as samples and ends the media at once).
     */
    AudioFixture asWav() throws IOException {
        byte[] samples = littleEndianData();
        ByteBuffer header = ByteBuffer.allocate(44).order(java.nio.ByteOrder.LITTLE_ENDIAN);
        header.put("RIFF".getBytes(java.nio.charset.StandardCharsets.US_ASCII)).putInt(36 + samples.length);
        header.put("WAVEfmt ".getBytes(java.nio.charset.StandardCharsets.US_ASCII)).putInt(16);
        header.putShort((short) 1).putShort((short) channels).putInt(rate).putInt(rate * bytesPerFrame());
        header.putShort((short) bytesPerFrame()).putShort((short) (8 * bytesPerSample));
        header.put("data".getBytes(java.nio.charset.StandardCharsets.US_ASCII)).putInt(samples.length);
        String name = path.getFileName().toString().replaceFirst("be-", "le-").replaceFirst("\\.au$", ".wav");
        Path wav = path.resolveSibling(name);
        ByteArrayOutputStream file = new ByteArrayOutputStream();
        file.write(header.array());
        file.write(samples);
        Files.write(wav, file.toByteArray());
        return new AudioFixture(wav, rate, channels, bytesPerSample, data);
    }

    /** The samples in little-endian order, as a converter to native order delivers them. */
    byte[] littleEndianData() {
        byte[] le = new byte[data.length];
        for (int s = 0; s < data.length; s += bytesPerSample) {
            for (int b = 0; b < bytesPerSample; b++) {
                le[s + b] = data[s + bytesPerSample - 1 - b];
            }
        }
        return le;
    }

    /**
     * How many of the file's first frames GStreamer itself may drop before they reach any audio
     * sink: where a frame does not last a whole number of nanoseconds, the audio base sink
     * finds the first buffer's duration, rounded down to nanoseconds, one frame short and clips
     * a frame off its start.
     */
    int framesGStreamerMayDropAtStart() {
        return 1_000_000_000 % rate == 0 ? 0 : 1;
    }

    /**
     * Asserts that {@code stream} holds {@code expected} whole and in order (less at most
     * {@code droppedAtStart} leading frames), with nothing around it but whole frames of silence
     * (what the sink plays before the first and after the last sample).
     */
    static void assertSamplesInSilence(byte[] expected, byte[] stream, int bytesPerFrame, int droppedAtStart) {
        int start = 0;
        while (start + bytesPerFrame <= stream.length && allZero(stream, start, start + bytesPerFrame)) {
            start += bytesPerFrame;
        }
        // Where in the file the stream picks up: its first frame, or one of the next few.
        int skip = 0;
        while (skip < droppedAtStart && start + bytesPerFrame <= stream.length
                && !java.util.Arrays.equals(stream, start, start + bytesPerFrame, expected, skip * bytesPerFrame,
                        (skip + 1) * bytesPerFrame)) {
            skip++;
        }
        expected = java.util.Arrays.copyOfRange(expected, skip * bytesPerFrame, expected.length);
        if (stream.length - start < expected.length) {
            fail("only " + (stream.length - start) + " of " + expected.length
                    + " sample bytes arrived (after " + start + " bytes of silence)");
        }
        for (int i = 0; i < expected.length; i++) {
            if (stream[start + i] != expected[i]) {
                fail("sample byte " + i + " (stream offset " + (start + i) + ") is " + stream[start + i]
                        + ", the file has " + expected[i]);
            }
        }
        int end = start + expected.length;
        if (!allZero(stream, end, stream.length)) {
            int at = end;
            while (stream[at] == 0) {
                at++;
            }
            fail("non-silent byte after the samples, at stream offset " + at + " (" + (at - end)
                    + " bytes after the last sample)");
        }
        assertEquals(0, start % bytesPerFrame);
    }

    private static boolean allZero(byte[] b, int from, int to) {
        for (int i = from; i < to; i++) {
            if (b[i] != 0) {
                return false;
            }
        }
        return true;
    }
}
