package corvane.video.impl.gstreamer.testing;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.ClosedByInterruptException;
import java.nio.channels.ClosedChannelException;
import java.nio.channels.NonWritableChannelException;
import java.nio.channels.SeekableByteChannel;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A WAV file of any length (up to 4 GB) that exists only as it is read: a header and a 440 Hz
 * tone, 16-bit stereo at 48 kHz, computed from the position. It counts what was read, and can
 * be told to stall: the next read then waits until its thread is interrupted, as a channel over
 * a network that stopped answering does.
 */
public final class ToneWavChannel implements SeekableByteChannel {
    public static final int RATE = 48000;
    public static final int BYTES_PER_SECOND = RATE * 4;
    private static final int HEADER = 44;

    private final long size;
    private long position;
    private volatile boolean open = true;
    private volatile boolean stall;
    private volatile boolean stalled;
    private final AtomicLong bytesRead = new AtomicLong();
    private final AtomicLong furthest = new AtomicLong();

    /** A channel of {@code size} bytes in all, header included. */
    public ToneWavChannel(long size) {
        if (size < HEADER || size - 8 > 0xffffffffL) {
            throw new IllegalArgumentException("size " + size);
        }
        this.size = size - (size - HEADER) % 4;
    }

    /** The length of the tone in nanoseconds. */
    public long durationNanos() {
        return (size - HEADER) * 1_000_000_000L / BYTES_PER_SECOND;
    }

    public long bytesRead() {
        return bytesRead.get();
    }

    /** The end of the furthest read so far. */
    public long furthestRead() {
        return furthest.get();
    }

    /** From now on every read waits until its thread is interrupted. */
    public void stall() {
        stall = true;
    }

    /** Whether a read is waiting in a stall (or has waited in one). */
    public boolean stalled() {
        return stalled;
    }

    private byte header(long i) {
        ByteBuffer h = ByteBuffer.allocate(HEADER).order(ByteOrder.LITTLE_ENDIAN);
        h.put(new byte[] {'R', 'I', 'F', 'F'}).putInt((int) (size - 8)).put(new byte[] {'W', 'A', 'V', 'E'});
        h.put(new byte[] {'f', 'm', 't', ' '}).putInt(16).putShort((short) 1).putShort((short) 2).putInt(RATE)
                .putInt(BYTES_PER_SECOND).putShort((short) 4).putShort((short) 16);
        h.put(new byte[] {'d', 'a', 't', 'a'}).putInt((int) (size - HEADER));
        return h.get((int) i);
    }

    private static byte sample(long dataOffset) {
        long frame = dataOffset / 4;
        short value = (short) Math.round(8000 * Math.sin(2 * Math.PI * 440 * frame / RATE));
        return (byte) ((dataOffset & 1) == 0 ? value : value >> 8);
    }

    @Override
    public synchronized int read(ByteBuffer dst) throws IOException {
        if (!open) {
            throw new ClosedChannelException();
        }
        if (stall) {
            stalled = true;
            try {
                Thread.sleep(Long.MAX_VALUE);
            } catch (InterruptedException e) {
                open = false;
                throw new ClosedByInterruptException();
            }
        }
        if (position >= size) {
            return -1;
        }
        int n = (int) Math.min(dst.remaining(), size - position);
        for (int i = 0; i < n; i++) {
            long p = position + i;
            dst.put(p < HEADER ? header(p) : sample(p - HEADER));
        }
        position += n;
        bytesRead.addAndGet(n);
        furthest.accumulateAndGet(position, Math::max);
        return n;
    }

    @Override
    public int write(ByteBuffer src) {
        throw new NonWritableChannelException();
    }

    @Override
    public synchronized long position() {
        return position;
    }

    @Override
    public synchronized SeekableByteChannel position(long newPosition) {
        position = newPosition;
        return this;
    }

    @Override
    public long size() {
        return size;
    }

    @Override
    public SeekableByteChannel truncate(long s) {
        throw new NonWritableChannelException();
    }

    @Override
    public boolean isOpen() {
        return open;
    }

    @Override
    public void close() {
        open = false;
    }
}
