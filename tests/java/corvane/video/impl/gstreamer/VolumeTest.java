package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.FdCapture;
import corvane.video.impl.gstreamer.testing.TestClips;
import java.nio.file.Path;
import java.time.Duration;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Volume and mute, measured on the samples a recording sink receives from a tone of known
 * amplitude: a 4 s 440 Hz sine at half of full scale, 16-bit mono.
 */
class VolumeTest {
    private static final Duration WAIT = Duration.ofSeconds(30);
    private static final long MS = 1_000_000L;
    /* audiotestsrc volume=0.5: the peak of the sine in 16-bit samples. */
    private static final double TONE_PEAK = 0.5 * 32767;

    @TempDir
    static Path dir;

    static Path tone() throws Exception {
        return TestClips.make(dir, "tone.wav", "audiotestsrc", "num-buffers=172", "samplesperbuffer=1024",
                "freq=440", "volume=0.5", "!", "audio/x-raw,format=S16LE,rate=44100,channels=1", "!", "wavenc");
    }

    /** Peak of |sample| over {@code [from, to)} of the 16-bit little-endian mono stream. */
    static int peak(byte[] stream, int from, int to) {
        int peak = 0;
        for (int i = from; i + 1 < to && i + 1 < stream.length; i += 2) {
            int s = (short) ((stream[i] & 0xff) | (stream[i + 1] << 8));
            peak = Math.max(peak, Math.abs(s));
        }
        return peak;
    }

    /**
     * Set before open, the volume scales every sample, before and after a seek; mute silences
     * them all and keeps the volume for later.
     */
    @ParameterizedTest(name = "volume {0}, muted {1}")
    @CsvSource({"1.0, false", "0.5, false", "0.25, false", "0.5, true"})
    void volumeScalesTheSamplesAcrossASeek(double volume, boolean muted) throws Exception {
        Path clip = tone();
        AudioRecorder sink = new AudioRecorder();
        EventLog log = EventLog.withControls();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setAudioSink(sink);
                player.setVolume(volume);
                player.setMuted(muted);
                player.open(clip);
                player.start();
                assertTrue(log.await("positionChanged", 2, WAIT), log.toString());
                player.seek(3500 * MS);
                assertTrue(log.await("seekDone", WAIT), log.toString());
                assertTrue(log.await("endOfStream", WAIT), log.toString());
                assertEquals(volume, player.getVolume());
                assertEquals(muted, player.isMuted());
            }
        });
        AudioRecorder.Open open = sink.opens().get(0);
        assertEquals(2, open.bytesPerFrame, open.toString());
        byte[] stream = sink.offeredStream();
        // The sink received about 0.5 s before the seek to 3.5 s and 0.5 s after it, not 4 s.
        int bytesPerSecond = open.rate * open.bytesPerFrame;
        assertTrue(stream.length < 2.5 * bytesPerSecond, "no seek happened: " + stream.length + " bytes");
        int half = stream.length / 2 & ~1;
        double expected = muted ? 0 : TONE_PEAK * volume;
        int before = peak(stream, 0, half);
        int after = peak(stream, half, stream.length);
        System.out.printf("volume %.2f muted %b: peak %d before, %d after (expected %.0f)%n", volume, muted, before,
                after, expected);
        assertEquals(expected, before, expected * 0.02 + (muted ? 0 : 2), "peak in the first half");
        assertEquals(expected, after, expected * 0.02 + (muted ? 0 : 2), "peak in the second half");
    }

    /** The ready-made Java Sound sink, recording what it is given before it plays it. */
    static final class RecordingJavaSound extends JavaSoundAudioSink {
        final java.io.ByteArrayOutputStream given = new java.io.ByteArrayOutputStream();
        volatile int bytesPerFrame;

        @Override
        protected boolean audioOpen(int sampleRate, int bytesPerFrame, int channels, boolean bigEndian,
                                    int bufferSize) {
            this.bytesPerFrame = bytesPerFrame;
            return super.audioOpen(sampleRate, bytesPerFrame, channels, bigEndian, bufferSize);
        }

        @Override
        protected int audioWrite(byte[] data) {
            int taken = super.audioWrite(data);
            synchronized (given) {
                given.write(data, 0, Math.max(0, Math.min(taken, data.length)));
            }
            return taken;
        }

        byte[] stream() {
            synchronized (given) {
                return given.toByteArray();
            }
        }
    }

    /** The volume and mute apply to the Java Sound sink as to any other. */
    @ParameterizedTest(name = "volume {0}, muted {1}")
    @CsvSource({"0.5, false", "1.0, true"})
    void volumeAndMuteReachTheJavaSoundSink(double volume, boolean muted) throws Exception {
        Path clip = tone();
        RecordingJavaSound sink = new RecordingJavaSound();
        EventLog log = EventLog.withControls();
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setAudioSink(sink);
                player.setVolume(volume);
                player.setMuted(muted);
                player.open(clip);
                player.start();
                assertTrue(log.await("positionChanged", 4, WAIT), log.toString());
            }
        });
        assertEquals(2, sink.bytesPerFrame);
        byte[] stream = sink.stream();
        assertTrue(stream.length > 44100, "the sink was given " + stream.length + " bytes");
        double expected = muted ? 0 : TONE_PEAK * volume;
        int peak = peak(stream, 0, stream.length);
        System.out.printf("Java Sound sink, volume %.2f muted %b: peak %d (expected %.0f)%n", volume, muted, peak,
                expected);
        assertEquals(expected, peak, expected * 0.02 + (muted ? 0 : 2));
    }

    /** Changed while playing, the volume applies to what follows; unmuting restores it. */
    @Test
    void volumeAndMuteChangedWhilePlaying() throws Exception {
        Path clip = tone();
        AudioRecorder sink = new AudioRecorder();
        EventLog log = EventLog.withControls();
        // After each change, the sink's bytes from 0.5 s to 0.6 s later: by then what the ring
        // buffer held from before the change has gone through.
        int second = 44100 * 2;
        int[] windows = new int[3];
        FdCapture.capture(() -> {
            try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
                player.addListener(log);
                player.setAudioSink(sink);
                player.open(clip);
                player.start();
                assertTrue(sink.awaitFirstWrite(WAIT.toSeconds()));
                Runnable[] changes = {() -> player.setVolume(0.5), () -> player.setMuted(true),
                    () -> player.setMuted(false)};
                for (int i = 0; i < changes.length; i++) {
                    int at = sink.offeredStream().length;
                    changes[i].run();
                    windows[i] = at + second / 2;
                    assertTrue(awaitBytes(sink, at + second * 6 / 10), "the sink stopped receiving");
                }
                assertTrue(log.await("endOfStream", WAIT), log.toString());
            }
        });
        byte[] stream = sink.offeredStream();
        int start = peak(stream, 0, second / 10);
        int halved = peak(stream, windows[0], windows[0] + second / 10);
        int silent = peak(stream, windows[1], windows[1] + second / 10);
        int back = peak(stream, windows[2], windows[2] + second / 10);
        System.out.printf("while playing: %d, then %d at 0.5, %d muted, %d unmuted%n", start, halved, silent, back);
        assertEquals(TONE_PEAK, start, TONE_PEAK * 0.02);
        assertEquals(TONE_PEAK / 2, halved, TONE_PEAK / 2 * 0.02);
        assertEquals(0, silent);
        assertEquals(TONE_PEAK / 2, back, TONE_PEAK / 2 * 0.02);
    }

    static boolean awaitBytes(AudioRecorder sink, int bytes) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT.toNanos();
        while (sink.offeredStream().length < bytes) {
            if (System.nanoTime() > deadline) {
                return false;
            }
            Thread.sleep(10);
        }
        return true;
    }
}
