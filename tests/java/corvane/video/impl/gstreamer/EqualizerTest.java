package corvane.video.impl.gstreamer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.EventLog;
import corvane.video.impl.gstreamer.testing.TestClips;
import java.io.ByteArrayOutputStream;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The equaliser, measured at a Java AudioSink on a tone. */
class EqualizerTest {
    static final Duration WAIT = Duration.ofSeconds(60);

    @TempDir
    static Path dir;

    static Path tone(int hz) throws Exception {
        return TestClips.make(dir, "tone-" + hz + ".wav", ("audiotestsrc freq=" + hz
                + " volume=0.3 num-buffers=40 samplesperbuffer=4800 ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! wavenc")
                .split(" "));
    }

    /** RMS of the first channel of little-endian signed PCM in bytes [from, to). */
    static double rms(byte[] pcm, AudioRecorder.Open format, long from, long to) {
        int frame = format.bytesPerFrame;
        int sample = frame / format.channels;
        double sum = 0;
        long n = 0;
        for (long i = from - from % frame; i + frame <= to && i + frame <= pcm.length; i += frame) {
            long v = 0;
            for (int b = sample - 1; b >= 0; b--) {
                v = (v << 8) | (pcm[(int) i + b] & 0xff);
            }
            v = (v << (64 - 8 * sample)) >> (64 - 8 * sample); // sign
            double x = v / Math.pow(2, 8 * sample - 1);
            sum += x * x;
            n++;
        }
        return Math.sqrt(sum / Math.max(1, n));
    }

    static byte[] pcm(AudioRecorder audio) {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        for (byte[] b : audio.offers()) {
            all.write(b, 0, b.length);
        }
        return all.toByteArray();
    }

    /**
     * A band's gain, set from the test's thread while playing, changes the level of a tone in
     * that band and leaves one outside it alone.
     */
    @ParameterizedTest(name = "{0} Hz, band {1} at {2} dB")
    // GStreamer's equaliser cuts a tone at a band's centre by about 11 dB at its lowest gain
    // (-24 dB) and raises it by about 11 dB at its highest (+12 dB).
    @CsvSource({"947, 5, -24, -8", "947, 5, 12, 8", "7523, 5, -24, 0", "119, 5, 12, 0", "7523, 8, -24, -8"})
    void aBandChangesItsToneAndNoOther(int hz, int band, double gain, double expectedDb) throws Exception {
        AudioRecorder audio = new AudioRecorder();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.setAudioSink(audio);
            EqualizerBand b = player.getEqualizer().getBands().get(band);
            player.open(tone(hz));
            player.start();
            long deadline = System.nanoTime() + WAIT.toNanos();
            while (audio.opens().isEmpty() || pcm(audio).length < 3 * rate(audio) / 2) {
                assertTrue(System.nanoTime() < deadline, "no audio: " + log);
                Thread.sleep(20);
            }
            long changedAt = pcm(audio).length;
            b.setGain(gain);
            assertEquals(gain, b.getGain());
            assertTrue(log.await("endOfStream", WAIT), log.toString());
            byte[] pcm = pcm(audio);
            AudioRecorder.Open format = audio.opens().get(0);
            long perSecond = rate(audio);
            double before = rms(pcm, format, perSecond * 3 / 10, perSecond);
            double after = rms(pcm, format, changedAt + perSecond * 12 / 10, changedAt + perSecond * 22 / 10);
            double db = 20 * Math.log10(after / before);
            System.out.printf("%d Hz, band %d (%.0f Hz) at %.0f dB: %.1f dB%n", hz, band, b.getCenterFrequency(), gain, db);
            if (expectedDb == 0) {
                assertEquals(0, db, 1.5, "a tone outside the band keeps its level");
            } else if (expectedDb < 0) {
                assertTrue(db < expectedDb, "level change " + db + " dB");
            } else {
                assertTrue(db > expectedDb, "level change " + db + " dB");
            }
        }
    }

    static long rate(AudioRecorder audio) {
        AudioRecorder.Open f = audio.opens().get(0);
        return (long) f.rate * f.bytesPerFrame;
    }

    /** Ten bands an octave apart, gains 0 at first; gains outside the range are refused. */
    @Test
    void bandsAndTheirRange() {
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            AudioEqualizer eq = player.getEqualizer();
            assertTrue(eq == player.getEqualizer());
            List<EqualizerBand> bands = eq.getBands();
            assertEquals(10, bands.size());
            assertEquals(29, bands.get(0).getCenterFrequency(), 1);
            assertEquals(15011, bands.get(9).getCenterFrequency(), 10);
            for (int i = 1; i < 10; i++) {
                assertEquals(2, bands.get(i).getCenterFrequency() / bands.get(i - 1).getCenterFrequency(), 0.05);
                assertTrue(bands.get(i).getBandwidth() > 0);
                assertEquals(0, bands.get(i).getGain());
            }
            assertThrows(IllegalArgumentException.class, () -> bands.get(0).setGain(13));
            assertThrows(IllegalArgumentException.class, () -> bands.get(0).setGain(Double.NaN));
        }
    }

    /**
     * A 440 Hz tone peaks in the band that holds 440 Hz, on the loop thread, once an interval;
     * bands far from it stay near the threshold.
     */
    @Test
    void aToneOf440HzPeaksInItsBand() throws Exception {
        List<float[]> spectra = new java.util.concurrent.CopyOnWriteArrayList<>();
        List<Double> stamps = new java.util.concurrent.CopyOnWriteArrayList<>();
        java.util.Set<String> threads = java.util.concurrent.ConcurrentHashMap.newKeySet();
        EventLog log = new EventLog();
        try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
            player.addListener(log);
            player.setAudioSink(new AudioRecorder());
            player.setAudioSpectrumListener((timestamp, duration, magnitudes, phases) -> {
                spectra.add(magnitudes.clone());
                stamps.add(timestamp);
                threads.add(Thread.currentThread().getName() + (phases.length == magnitudes.length ? "" : " (bad phases)"));
            }, 128, 0.1, -60);
            assertThrows(IllegalStateException.class, () -> player.setAudioSpectrumListener((t, d, m, p) -> {}));
            player.open(tone(440));
            player.start();
            assertTrue(log.await("endOfStream", WAIT), log.toString());
        }
        // 4 s in 0.1 s intervals.
        assertTrue(spectra.size() >= 35 && spectra.size() <= 41, "spectra: " + spectra.size());
        assertEquals(java.util.Set.of("gst-main-loop"), threads);
        for (int i = 1; i < stamps.size(); i++) {
            assertEquals(0.1, stamps.get(i) - stamps.get(i - 1), 0.01, "interval " + i + ": " + stamps);
        }
        // 48 kHz: 128 bands of 187.5 Hz, so 440 Hz is in band 2 (375 to 562.5 Hz).
        for (float[] m : spectra.subList(2, spectra.size() - 2)) {
            assertEquals(128, m.length);
            int peak = 0;
            for (int b = 1; b < m.length; b++) {
                if (m[b] > m[peak]) {
                    peak = b;
                }
            }
            assertEquals(2, peak, java.util.Arrays.toString(m));
            assertTrue(m[2] > -30, "the tone's band: " + m[2]);
            assertTrue(m[40] < -50 && m[100] < -50, "far bands: " + m[40] + ", " + m[100]);
        }
    }
}
