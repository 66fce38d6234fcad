package corvane.video.impl.gstreamer;

import java.io.ByteArrayOutputStream;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.LockSupport;

/**
 * An AudioSink that records every callback and takes the bytes at the pace of a device of the
 * negotiated rate (as a real one would block), so that GStreamer's audio clock runs in real
 * time. What each write returns is chosen by a {@link WritePolicy}.
 */
class AudioRecorder extends AudioSink {
    /** The result of the {@code index}-th write of {@code offered} bytes. */
    interface WritePolicy {
        int result(int index, int offered);
    }

    static final WritePolicy TAKE_ALL = (index, offered) -> offered;

    /** The arguments of one audioOpen. */
    static final class Open {
        final int rate;
        final int bytesPerFrame;
        final int channels;
        final boolean bigEndian;
        final int bufferSize;

        Open(int rate, int bytesPerFrame, int channels, boolean bigEndian, int bufferSize) {
            this.rate = rate;
            this.bytesPerFrame = bytesPerFrame;
            this.channels = channels;
            this.bigEndian = bigEndian;
            this.bufferSize = bufferSize;
        }

        @Override
        public String toString() {
            return "audioOpen(" + rate + ", " + bytesPerFrame + ", " + channels + ", " + bigEndian + ", "
                    + bufferSize + ")";
        }
    }

    private final WritePolicy policy;
    volatile boolean openResult = true;
    volatile boolean closeResult = true;
    volatile int delayResult;
    /** When set, audioDelay throws instead of answering. */
    volatile boolean delayThrows;

    private final List<String> calls = new ArrayList<>();
    private final List<Open> opens = new ArrayList<>();
    private final List<byte[]> offers = new ArrayList<>();
    private final List<Integer> results = new ArrayList<>();
    private final Set<Integer> threwAt = new LinkedHashSet<>();
    private final Set<String> writeThreads = new LinkedHashSet<>();
    private final AtomicInteger delays = new AtomicInteger();
    private final CountDownLatch firstWrite = new CountDownLatch(1);
    private volatile long ringBufferBytes = -1;

    // Pacing, touched by the writing thread only.
    private static final long IDLE_NANOS = 50_000_000L;
    private long startNanos = -1;
    private long bytesTaken;
    private volatile int bytesPerSecond;

    AudioRecorder() {
        this(TAKE_ALL);
    }

    AudioRecorder(WritePolicy policy) {
        this.policy = policy;
    }

    @Override
    protected boolean audioOpen(int sampleRate, int bytesPerFrame, int channels, boolean bigEndian,
                                int bufferSize) {
        synchronized (this) {
            calls.add("audioOpen");
            opens.add(new Open(sampleRate, bytesPerFrame, channels, bigEndian, bufferSize));
        }
        bytesPerSecond = sampleRate * bytesPerFrame;
        return openResult;
    }

    @Override
    protected int audioWrite(byte[] data) {
        int index;
        int result;
        RuntimeException thrown = null;
        synchronized (this) {
            calls.add("audioWrite");
            index = offers.size();
            offers.add(data);
            try {
                result = policy.result(index, data.length);
            } catch (RuntimeException e) {
                thrown = e;
                result = 0;
                threwAt.add(index);
            }
            results.add(result);
            writeThreads.add(Thread.currentThread().getName());
        }
        if (index == 0) {
            ringBufferBytes = AudioHooks.ringBufferBytes(this);
            firstWrite.countDown();
        }
        pace(Math.max(0, Math.min(result, data.length)));
        if (thrown != null) {
            throw thrown;
        }
        return result;
    }

    private void pace(int bytes) {
        long now = System.nanoTime();
        int rate = bytesPerSecond;
        // A device that was left idle (paused, or at the end) starts afresh: it does not take
        // the time it was idle worth of bytes at once to catch up. Doing so let the ring buffer
        // race ahead of the data after a pause and play the rest of a replay as silence.
        if (startNanos < 0
                || rate > 0 && now - (startNanos + bytesTaken * 1_000_000_000L / rate) > IDLE_NANOS) {
            startNanos = now;
            bytesTaken = 0;
        }
        bytesTaken += bytes;
        if (rate <= 0) {
            return;
        }
        long due = startNanos + bytesTaken * 1_000_000_000L / rate;
        if (due > now) {
            LockSupport.parkNanos(due - now);
        }
    }

    @Override
    protected int audioDelay() {
        delays.incrementAndGet();
        if (delayThrows) {
            throw new IllegalStateException("test sink has no clock") {
                @Override
                public synchronized Throwable fillInStackTrace() {
                    return this; // keep the test log short
                }
            };
        }
        return delayResult;
    }

    @Override
    protected synchronized void audioReset() {
        calls.add("audioReset");
    }

    @Override
    protected boolean audioClose() {
        synchronized (this) {
            calls.add("audioClose");
        }
        return closeResult;
    }

    boolean awaitFirstWrite(long seconds) throws InterruptedException {
        return firstWrite.await(seconds, TimeUnit.SECONDS);
    }

    synchronized List<String> calls() {
        return new ArrayList<>(calls);
    }

    /** Call names with runs of audioWrite folded into one, e.g. [audioOpen, audioWrite, audioClose]. */
    synchronized List<String> callOutline() {
        List<String> outline = new ArrayList<>();
        for (String c : calls) {
            if (!(c.equals("audioWrite") && !outline.isEmpty() && outline.get(outline.size() - 1).equals(c))) {
                outline.add(c);
            }
        }
        return outline;
    }

    synchronized List<Open> opens() {
        return new ArrayList<>(opens);
    }

    synchronized List<byte[]> offers() {
        return new ArrayList<>(offers);
    }

    synchronized List<Integer> results() {
        return new ArrayList<>(results);
    }

    /** Indexes of the writes whose policy threw. */
    synchronized Set<Integer> threwAt() {
        return new LinkedHashSet<>(threwAt);
    }

    synchronized Set<String> writeThreads() {
        return new LinkedHashSet<>(writeThreads);
    }

    int delayCalls() {
        return delays.get();
    }

    /** Ring-buffer bytes (segment size × count) seen at the first write, or -1. */
    long ringBufferBytesAtFirstWrite() {
        return ringBufferBytes;
    }

    /** Every offered array, concatenated in order. */
    synchronized byte[] offeredStream() {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] b : offers) {
            out.write(b, 0, b.length);
        }
        return out.toByteArray();
    }

    /** The part of each offer that the write reported consumed, concatenated in order. */
    synchronized byte[] consumedStream() {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 0; i < offers.size(); i++) {
            byte[] b = offers.get(i);
            out.write(b, 0, Math.max(0, Math.min(results.get(i), b.length)));
        }
        return out.toByteArray();
    }
}
