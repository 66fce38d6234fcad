package corvane.video.impl.gstreamer;

import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.net.URLConnection;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.util.Objects;

/*
 * Media bytes that Java supplies, read by the native side (src/jnm_decodingplayer_source.cpp)
 * on GStreamer's streaming threads, one block at a time when the pipeline asks for it. Reads and
 * seeks come one at a time, never concurrently; close() may come on any thread meanwhile.
 */
abstract class MediaSource implements AutoCloseable {
    /* read() results besides a byte count; the same values as on the native side. */
    static final int READ_END = -1;
    static final int READ_FAILED = -2;
    static final int READ_CLOSED = -3;

    /* The URI that makes playbin create the source this object feeds. */
    static final String URI = "appsrc://";

    private final String description;
    private volatile boolean closed;
    private volatile Throwable failure;
    /* Guards readingThread and the interrupt of close(). */
    private final Object readLock = new Object();
    /* The streaming thread inside a read or seek, which close() interrupts. */
    private Thread readingThread;

    MediaSource(String description) {
        this.description = description;
    }

    /** What the media is read from, for messages: "an InputStream". */
    final String description() {
        return description;
    }

    /** The length in bytes, or -1 when unknown. */
    abstract long size();

    /** Whether reading may start anywhere (a channel); a stream plays only forward. */
    abstract boolean seekable();

    /* Fills dst from the current position: the bytes read (at least one), or -1 at the end. */
    abstract int readInto(ByteBuffer dst) throws IOException;

    /* Moves to byte offset position; only called when seekable(). */
    abstract void position(long position) throws IOException;

    abstract void closeSource() throws IOException;

    /* Native, on a streaming thread. */
    final int read(ByteBuffer dst) {
        if (!enter()) {
            return READ_CLOSED;
        }
        try {
            int n = readInto(dst);
            return closed ? READ_CLOSED : n < 0 ? READ_END : n;
        } catch (Exception | LinkageError | AssertionError e) {
            return failed(e);
        } finally {
            leave();
        }
    }

    /* Native, on a streaming thread. */
    final boolean seek(long position) {
        if (!enter()) {
            return false;
        }
        try {
            position(position);
            return true;
        } catch (Exception | LinkageError | AssertionError e) {
            failed(e);
            return false;
        } finally {
            leave();
        }
    }

    private boolean enter() {
        synchronized (readLock) {
            if (closed) {
                return false;
            }
            readingThread = Thread.currentThread();
            return true;
        }
    }

    /* The streaming thread goes back to GStreamer without the interrupt close() may have sent. */
    private void leave() {
        synchronized (readLock) {
            readingThread = null;
            if (closed) {
                Thread.interrupted();
            }
        }
    }

    /* Native, after read or seek failed. */
    final String failureText() {
        Throwable t = failure;
        if (closed) {
            return "The media source was closed";
        }
        String what = t == null ? "unknown failure" : t.getMessage() == null ? t.getClass().getName()
                : t.getClass().getSimpleName() + ": " + t.getMessage();
        return "Could not read the media from " + description + ": " + what;
    }

    private int failed(Throwable t) {
        if (closed) {
            return READ_CLOSED; // a close() interrupted the read: nothing to report
        }
        failure = t;
        return READ_FAILED;
    }

    /* Attaches this source to the player behind handle, whose playbin then reads URI from it. */
    final boolean attachTo(ByteBuffer handle) {
        return attach(handle, size(), seekable());
    }

    /**
     * Closes the stream or channel; a read in progress ends quietly. The reading thread is
     * interrupted too, which ends a read that closing does not (a pipe, an interruptible
     * channel). Idempotent.
     */
    @Override
    public final void close() {
        synchronized (readLock) {
            if (closed) {
                return;
            }
            closed = true;
            if (readingThread != null) {
                readingThread.interrupt();
            }
        }
        try {
            closeSource();
        } catch (IOException e) {
            // Nothing is read any more either way.
        }
    }

    private native boolean attach(ByteBuffer handle, long size, boolean seekable);

    // ---- the kinds of source ----

    /** An InputStream: streamed, forward only, length unknown unless given. */
    static MediaSource of(InputStream in, long size, String description) {
        Objects.requireNonNull(in);
        return new MediaSource(description) {
            private byte[] chunk;

            @Override
            long size() {
                return size;
            }

            @Override
            boolean seekable() {
                return false;
            }

            @Override
            int readInto(ByteBuffer dst) throws IOException {
                if (chunk == null || chunk.length < dst.remaining()) {
                    chunk = new byte[dst.remaining()];
                }
                int n;
                do {
                    n = in.read(chunk, 0, dst.remaining());
                } while (n == 0);
                if (n > 0) {
                    dst.put(chunk, 0, n);
                }
                return n;
            }

            @Override
            void position(long position) throws IOException {
                throw new IOException("an InputStream cannot seek");
            }

            @Override
            void closeSource() throws IOException {
                in.close();
            }
        };
    }

    /** A seekable channel: read from anywhere, its size known. */
    static MediaSource of(SeekableByteChannel channel, String description) throws IOException {
        Objects.requireNonNull(channel);
        long size = channel.size();
        return new MediaSource(description) {
            @Override
            long size() {
                return size;
            }

            @Override
            boolean seekable() {
                return true;
            }

            @Override
            int readInto(ByteBuffer dst) throws IOException {
                int n;
                do {
                    n = channel.read(dst);
                } while (n == 0);
                return n;
            }

            @Override
            void position(long position) throws IOException {
                channel.position(position);
            }

            @Override
            void closeSource() throws IOException {
                channel.close();
            }
        };
    }

    /** The bytes of an array, which is not copied: the caller must not change it while it plays. */
    static MediaSource of(byte[] media) {
        Objects.requireNonNull(media);
        return new MediaSource("a byte array") {
            private int position;

            @Override
            long size() {
                return media.length;
            }

            @Override
            boolean seekable() {
                return true;
            }

            @Override
            int readInto(ByteBuffer dst) {
                if (position >= media.length) {
                    return -1;
                }
                int n = Math.min(dst.remaining(), media.length - position);
                dst.put(media, position, n);
                position += n;
                return n;
            }

            @Override
            void position(long p) {
                position = (int) Math.min(p, media.length);
            }

            @Override
            void closeSource() {}
        };
    }

    /**
     * What a URL's own handler reads (a {@code jar:} entry, a class-path resource): seekable when
     * the length is known. A seek forward skips; a seek backward opens the URL again and skips
     * from its start, which for a compressed jar entry means inflating it again up to there.
     */
    static MediaSource of(URL url) throws IOException {
        URLConnection connection = url.openConnection();
        long size = connection.getContentLengthLong();
        InputStream first = connection.getInputStream();
        String description = url.toString();
        if (size < 0) {
            return of(first, -1, description);
        }
        return new MediaSource(description) {
            private InputStream in = first;
            private long position;
            private byte[] chunk;

            @Override
            long size() {
                return size;
            }

            @Override
            boolean seekable() {
                return true;
            }

            @Override
            int readInto(ByteBuffer dst) throws IOException {
                if (chunk == null || chunk.length < dst.remaining()) {
                    chunk = new byte[dst.remaining()];
                }
                int n;
                do {
                    n = in.read(chunk, 0, dst.remaining());
                } while (n == 0);
                if (n > 0) {
                    dst.put(chunk, 0, n);
                    position += n;
                }
                return n;
            }

            @Override
            void position(long target) throws IOException {
                if (target < position) {
                    in.close();
                    in = url.openStream();
                    position = 0;
                }
                while (position < target) {
                    long skipped = in.skip(target - position);
                    if (skipped <= 0) {
                        if (in.read() < 0) {
                            throw new IOException("cannot seek to byte " + target + " of " + size);
                        }
                        skipped = 1;
                    }
                    position += skipped;
                }
            }

            @Override
            void closeSource() throws IOException {
                in.close();
            }
        };
    }
}
