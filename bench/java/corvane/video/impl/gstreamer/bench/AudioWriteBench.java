package corvane.video.impl.gstreamer.bench;

import corvane.video.impl.gstreamer.AudioWriteProbe;

/**
 * The per-buffer cost of Java audio: one JnmAudioSink write of a 10 ms stereo 16-bit segment
 * at 44.1 kHz (cached environment, a new byte[], one copy, the audioWrite call) on a native
 * thread, against a plain memcpy of the same bytes.
 */
public final class AudioWriteBench implements BenchSection {
    private static final int RATE = 44100;
    private static final int BYTES_PER_FRAME = 4; // 16-bit stereo
    private static final int SEGMENT = RATE / 100 * BYTES_PER_FRAME; // 10 ms: 1764 bytes

    @Override
    public String name() {
        return "audio";
    }

    @Override
    public String title() {
        return "(c) time per audio write of a 10 ms segment vs memcpy";
    }

    @Override
    public int order() {
        return 30;
    }

    @Override
    public void run(BenchContext bench) throws Exception {
        BenchContext.loadHelpers();
        int calls = bench.setting("audio.calls", 20_000);
        int rounds = bench.setting("audio.rounds", 9);
        double[] r = AudioWriteProbe.measure(SEGMENT, calls, rounds);
        long expected = (long) SEGMENT * calls * (rounds + 1);
        if (r == null || (long) r[2] != expected) {
            throw new IllegalStateException("the sink consumed "
                    + (r == null ? "nothing" : (long) r[2] + " of " + expected + " bytes"));
        }
        bench.line("segment          %d bytes (16-bit stereo, %d Hz)", SEGMENT, RATE);
        bench.line("write path       %8.3f us per call  (native thread, cached env, new byte[], copy, audioWrite)",
                r[0] / 1000);
        bench.line("memcpy           %8.3f us per call", r[1] / 1000);
        bench.line("ratio            %8.1f x memcpy", r[0] / r[1]);
        bench.line("share of 10 ms   %8.4f %%", r[0] / 10_000_000 * 100);
        bench.line("(median of %d rounds of %d calls each)", rounds, calls);
    }
}
