package corvane.video.impl.gstreamer;

import java.awt.Component;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import tev.media.NativeMediaSystemException;

/**
 * A player with exactly the natives and callbacks of the library's contract, and no more: no
 * render(long), no callbacks beyond opened, started, endOfStream, error, durationAvailable,
 * setVideoSize and render. Its natives are instance methods (ours are static): the library
 * must not care.
 */
public class GstMediaDecodingPlayer {
    final ByteBuffer handle;
    final List<String> events = new ArrayList<>();
    volatile byte[] frame;
    volatile int frames;
    volatile int nonBlackFrames;
    volatile String size = "";

    public GstMediaDecodingPlayer() {
        handle = init();
    }

    native ByteBuffer init();

    native void configureVideoSink(ByteBuffer handle, boolean overlay);

    native void setVideoSinkWindow(ByteBuffer handle, Component component);

    native void setAudioSink(ByteBuffer handle, ByteBuffer audioHandle);

    native void gMainLoopRun(ByteBuffer handle);

    native void open(ByteBuffer handle, String uri) throws NativeMediaSystemException;

    native void start(ByteBuffer handle);

    native void stop(ByteBuffer handle);

    native void close(ByteBuffer handle);

    native void seek(ByteBuffer handle, long position);

    native void frameStep(ByteBuffer handle, long frames);

    native void rewind(ByteBuffer handle);

    native long getDuration(ByteBuffer handle);

    native long getPosition(ByteBuffer handle);

    native void clear(ByteBuffer handle);

    native void release(ByteBuffer handle);

    synchronized void event(String e) {
        events.add(e);
        notifyAll();
    }

    synchronized int count(String prefix) {
        int n = 0;
        for (String e : events) {
            if (e.startsWith(prefix)) {
                n++;
            }
        }
        return n;
    }

    /** Waits until at least {@code n} events start with {@code prefix}. */
    synchronized boolean await(String prefix, int n, long millis) throws InterruptedException {
        long end = System.currentTimeMillis() + millis;
        while (count(prefix) < n) {
            long left = end - System.currentTimeMillis();
            if (left <= 0) {
                return false;
            }
            wait(left);
        }
        return true;
    }

    void opened() {
        event("opened");
    }

    void started() {
        event("started");
    }

    void endOfStream() {
        event("endOfStream");
    }

    void error(String message) {
        event("error " + message);
    }

    void durationAvailable(long duration) {
        event("duration " + duration);
    }

    byte[] setVideoSize(int width, int height, int parN, int parD) {
        size = width + "x" + height + " " + parN + "/" + parD;
        frame = new byte[width * height * 4];
        return frame;
    }

    void render() {
        byte[] f = frame;
        frames++;
        if (f != null) {
            for (int i = 0; i < f.length; i++) {
                if (f[i] != 0 && (i & 3) != 0) {
                    nonBlackFrames++;
                    break;
                }
            }
        }
        event("render");
    }
}
