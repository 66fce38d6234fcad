package corvane.video.impl.gstreamer;

import java.util.concurrent.atomic.AtomicBoolean;
import javax.sound.sampled.AudioFormat;
import javax.sound.sampled.AudioSystem;
import javax.sound.sampled.LineUnavailableException;
import javax.sound.sampled.SourceDataLine;

/**
 * Plays a player's audio through Java Sound ({@code javax.sound.sampled}), on the default
 * mixer's {@link SourceDataLine}.
 *
 * <pre>{@code
 * try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
 *     player.setAudioSink(new JavaSoundAudioSink());
 *     player.open(uri);
 *     player.start();
 *     ...
 * }
 * }</pre>
 *
 * <p>When no line can play the stream (no audio device, or none for that format), the sink
 * logs one warning with the reason, the first time it happens in the process, and then
 * discards the audio at the pace a device would play it, so the player keeps its real-time
 * clock and plays to the end.
 */
public class JavaSoundAudioSink extends AudioSink {
    private static final System.Logger LOG = System.getLogger(JavaSoundAudioSink.class.getName());
    private static final AtomicBoolean WARNED = new AtomicBoolean();

    /** Where the audio goes once a format has been negotiated. */
    private interface Output {
        int write(byte[] data);

        long queuedFrames();

        void reset();

        void close();
    }

    private final Object lock = new Object();
    private Output output; // guarded by lock

    /**
     * Creates a sink; the Java Sound line is opened only when the stream's format is known.
     *
     * @throws IllegalStateException if the native sink cannot be created
     * @throws UnsatisfiedLinkError if the native library cannot be loaded
     */
    public JavaSoundAudioSink() {}

    @Override
    protected boolean audioOpen(int sampleRate, int bytesPerFrame, int channels, boolean bigEndian,
                                int bufferSize) {
        if (sampleRate <= 0 || channels <= 0 || bytesPerFrame <= 0 || bytesPerFrame % channels != 0) {
            return false;
        }
        Output previous;
        synchronized (lock) {
            previous = output;
            output = null;
        }
        if (previous != null) {
            previous.close(); // a format change: the old line cannot play the new format
        }
        int bufferFrames = Math.max(1, bufferSize / bytesPerFrame);
        AudioFormat format = new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, sampleRate,
                8 * bytesPerFrame / channels, channels, bytesPerFrame, sampleRate, bigEndian);
        Output opened;
        try {
            opened = openLine(format, bufferFrames);
        } catch (LineUnavailableException | IllegalArgumentException | SecurityException e) {
            String reason = e.getMessage() != null ? e.getMessage() : e.toString();
            if (WARNED.compareAndSet(false, true)) {
                LOG.log(System.Logger.Level.WARNING,
                        "No audio output available, audio is discarded in real time: " + reason);
            } else {
                LOG.log(System.Logger.Level.DEBUG, "No audio output available: " + reason);
            }
            opened = new DiscardOutput(sampleRate, bytesPerFrame, bufferFrames);
        }
        synchronized (lock) {
            output = opened;
        }
        return true;
    }

    @Override
    protected int audioWrite(byte[] data) {
        Output out = current();
        // Closed (or never opened): nothing will play these bytes, so take them.
        return out == null ? data.length : out.write(data);
    }

    @Override
    protected int audioDelay() {
        Output out = current();
        if (out == null) {
            return 0;
        }
        return (int) Math.max(0, Math.min(Integer.MAX_VALUE, out.queuedFrames()));
    }

    @Override
    protected void audioReset() {
        Output out = current();
        if (out != null) {
            out.reset();
        }
    }

    @Override
    protected boolean audioClose() {
        Output out;
        synchronized (lock) {
            out = output;
            output = null;
        }
        if (out != null) {
            out.close();
        }
        return true;
    }

    /**
     * A line in the stream's own format or, for 24- and 32-bit samples that the device does not
     * take (many mixers only offer 8 and 16 bits), a 16-bit line fed with each sample's top
     * 16 bits. The first failure is the one reported.
     */
    private static Output openLine(AudioFormat format, int bufferFrames) throws LineUnavailableException {
        try {
            return new LineOutput(format, bufferFrames, 0, format.isBigEndian());
        } catch (LineUnavailableException | IllegalArgumentException e) {
            int sampleBytes = format.getSampleSizeInBits() / 8;
            if (sampleBytes <= 2) {
                throw e;
            }
            AudioFormat narrow = new AudioFormat(AudioFormat.Encoding.PCM_SIGNED, format.getSampleRate(), 16,
                    format.getChannels(), 2 * format.getChannels(), format.getFrameRate(), false);
            try {
                return new LineOutput(narrow, bufferFrames, sampleBytes, format.isBigEndian());
            } catch (LineUnavailableException | IllegalArgumentException second) {
                e.addSuppressed(second);
                throw e;
            }
        }
    }

    /**
     * Copies the top 16 bits of each {@code sampleBytes}-byte signed sample of {@code data[0,
     * length)} into {@code out} as 16-bit little-endian samples; returns the bytes written.
     */
    static int narrowTo16(byte[] data, int length, int sampleBytes, boolean bigEndian, byte[] out) {
        int o = 0;
        int high = bigEndian ? 0 : sampleBytes - 1;
        int next = bigEndian ? 1 : sampleBytes - 2;
        for (int i = 0; i + sampleBytes <= length; i += sampleBytes) {
            out[o++] = data[i + next];
            out[o++] = data[i + high];
        }
        return o;
    }

    private Output current() {
        synchronized (lock) {
            return output;
        }
    }

    /** A Java Sound line; its write blocks while the line's buffer is full. */
    private static final class LineOutput implements Output {
        private final SourceDataLine line;
        private final int frameSize; // of the stream's bytes
        private final int lineFrameSize;
        private final int narrowFrom; // sample bytes narrowed to 16 bits, 0 = none
        private final boolean sourceBigEndian;
        private final Object counter = new Object();
        private long framesWritten; // guarded by counter
        private byte[] narrowed = new byte[0]; // write runs on one thread at a time

        LineOutput(AudioFormat lineFormat, int bufferFrames, int narrowFrom, boolean sourceBigEndian)
                throws LineUnavailableException {
            this.narrowFrom = narrowFrom;
            this.sourceBigEndian = sourceBigEndian;
            lineFrameSize = lineFormat.getFrameSize();
            frameSize = narrowFrom == 0 ? lineFrameSize : narrowFrom * lineFormat.getChannels();
            line = AudioSystem.getSourceDataLine(lineFormat);
            line.open(lineFormat, bufferFrames * lineFrameSize);
        }

        @Override
        public int write(byte[] data) {
            int whole = data.length - data.length % frameSize;
            if (whole == 0) {
                return data.length; // less than a frame cannot be played
            }
            if (!line.isRunning()) {
                line.start(); // first write, or the first after a reset
            }
            byte[] bytes = data;
            int length = whole;
            if (narrowFrom != 0) {
                int needed = whole / frameSize * lineFrameSize;
                if (narrowed.length < needed) {
                    narrowed = new byte[needed];
                }
                length = narrowTo16(data, whole, narrowFrom, sourceBigEndian, narrowed);
                bytes = narrowed;
            }
            // Returns early, with what it took, when a reset flushes or stops the line.
            int frames = line.write(bytes, 0, length) / lineFrameSize;
            synchronized (counter) {
                framesWritten += frames;
            }
            return frames * frameSize;
        }

        @Override
        public long queuedFrames() {
            long played = line.getLongFramePosition();
            synchronized (counter) {
                return framesWritten - played;
            }
        }

        @Override
        public void reset() {
            line.stop();
            line.flush();
            long played = line.getLongFramePosition();
            synchronized (counter) {
                framesWritten = played;
            }
        }

        @Override
        public void close() {
            line.close();
        }
    }

    /**
     * Stands in for a device: takes the bytes as fast as a device of the given rate would play
     * them through a buffer of the given size, so that the audio clock runs in real time.
     */
    private static final class DiscardOutput implements Output {
        private final double framesPerNano;
        private final int frameSize;
        private final long bufferFrames;
        private final Object monitor = new Object();
        // guarded by monitor
        private long written; // frames taken since open
        private long playedAtMark; // frames played when the device last (re)started
        private long markNanos;
        private boolean running;
        private boolean closed;

        DiscardOutput(int sampleRate, int frameSize, long bufferFrames) {
            this.framesPerNano = sampleRate / 1e9;
            this.frameSize = frameSize;
            this.bufferFrames = bufferFrames;
        }

        /** Frames "heard" by now; never more than were written. */
        private long played(long now) {
            if (!running) {
                return playedAtMark;
            }
            long p = playedAtMark + (long) ((now - markNanos) * framesPerNano);
            return Math.min(p, written);
        }

        @Override
        public int write(byte[] data) {
            long frames = data.length / frameSize;
            synchronized (monitor) {
                // Wait for room, as a device's write does when its buffer is full.
                while (running && !closed) {
                    long queued = written - played(System.nanoTime());
                    long free = bufferFrames - queued;
                    if (free >= frames || queued == 0) {
                        break;
                    }
                    long waitNanos = (long) ((frames - free) / framesPerNano) + 1;
                    try {
                        monitor.wait(waitNanos / 1_000_000, (int) (waitNanos % 1_000_000));
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                        break;
                    }
                }
                long now = System.nanoTime();
                if (!running || played(now) >= written) {
                    // Starting, after a reset, or after running dry: play from here on.
                    playedAtMark = played(now);
                    markNanos = now;
                    running = true;
                }
                written += frames;
            }
            return data.length;
        }

        @Override
        public long queuedFrames() {
            synchronized (monitor) {
                return written - played(System.nanoTime());
            }
        }

        @Override
        public void reset() {
            synchronized (monitor) {
                playedAtMark = written; // the queue is dropped, nothing left to hear
                running = false;
                monitor.notifyAll();
            }
        }

        @Override
        public void close() {
            synchronized (monitor) {
                closed = true;
                running = false;
                playedAtMark = written;
                monitor.notifyAll();
            }
        }
    }
}
