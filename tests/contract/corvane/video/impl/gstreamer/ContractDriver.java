package corvane.video.impl.gstreamer;

import java.awt.Canvas;
import java.awt.Color;
import java.awt.Frame;
import java.awt.GraphicsEnvironment;
import java.awt.Point;
import java.awt.Robot;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.Callable;
import tev.media.NativeMediaSystemException;

/**
 * Drives the native library through the classes beside it, which declare only what the
 * library's contract with its Java half names. Run in a JVM of its own, with nothing else on
 * its class path: {@code ContractDriver LIBRARY MEDIA_DIR RESULT_FILE}. Each scenario's outcome
 * goes to RESULT_FILE as {@code name: ok} or {@code name: FAILED why}; standard output is left
 * to the library, so that the caller can check it holds only the library's own texts.
 */
public final class ContractDriver {
    private static final long SECOND = 1_000_000_000L;
    private static Path media;

    private ContractDriver() {}

    public static void main(String[] args) throws IOException {
        System.load(args[0]);
        media = Paths.get(args[1]);
        GstVideoSystem.init();
        GstVideoSystem.init(); // a second start is harmless
        Map<String, Callable<String>> scenarios = new LinkedHashMap<>();
        scenarios.put("frames and audio to the end", ContractDriver::playToEnd);
        scenarios.put("pause, resume, seek, step, rewind", ContractDriver::transport);
        scenarios.put("an unreadable URI", ContractDriver::unreadable);
        scenarios.put("a wrong-sized frame array", ContractDriver::clearAndWrongSize);
        scenarios.put("overlay without a window", ContractDriver::overlayWithoutWindow);
        if (!GraphicsEnvironment.isHeadless()) {
            scenarios.put("overlay into a window", ContractDriver::overlayWindow);
        }
        scenarios.put("close before open", ContractDriver::closeBeforeOpen);
        try (PrintWriter out = new PrintWriter(Files.newBufferedWriter(Paths.get(args[2]), StandardCharsets.UTF_8))) {
            for (Map.Entry<String, Callable<String>> s : scenarios.entrySet()) {
                String failure;
                try {
                    failure = s.getValue().call();
                } catch (Throwable t) {
                    failure = t.toString();
                }
                out.println(s.getKey() + ": " + (failure == null ? "ok" : "FAILED " + failure));
                out.flush();
            }
        }
        System.exit(0);
    }

    /** A player with its loop running on a thread of its own, as the library expects. */
    private static final class Session {
        final GstMediaDecodingPlayer player = new GstMediaDecodingPlayer();
        final AudioSink audio;
        Thread loop;

        Session(boolean withAudio) {
            if (player.handle == null) {
                throw new IllegalStateException("init returned null");
            }
            audio = withAudio ? new AudioSink() : null;
        }

        private void openUri(String uri) throws NativeMediaSystemException {
            player.open(player.handle, uri);
            loop = new Thread(() -> player.gMainLoopRun(player.handle), "contract-loop");
            loop.start();
        }

        /** Closes, waits for the loop to end, releases; null or what went wrong. */
        String close() throws InterruptedException {
            player.close(player.handle);
            if (loop != null) {
                loop.join(10_000);
                if (loop.isAlive()) {
                    return "gMainLoopRun did not return after close";
                }
            }
            player.clear(player.handle);
            player.release(player.handle);
            if (audio != null) {
                audio.release(audio.handle);
            }
            return null;
        }
    }

    private static Session session(String file, boolean withAudio) throws NativeMediaSystemException {
        Session s = new Session(withAudio);
        s.player.configureVideoSink(s.player.handle, false);
        if (withAudio) {
            s.player.setAudioSink(s.player.handle, s.audio.handle);
        }
        s.openUri(media.resolve(file).toUri().toString());
        return s;
    }

    private static String playToEnd() throws Exception {
        Session s = session("sample.mkv", true);
        GstMediaDecodingPlayer p = s.player;
        if (!p.await("opened", 1, 10_000)) {
            return "no opened";
        }
        p.start(p.handle);
        if (!p.await("endOfStream", 1, 20_000)) {
            return "no endOfStream; events " + p.events.size() + ", frames " + p.frames;
        }
        String problem = null;
        long duration = p.getDuration(p.handle);
        if (p.count("opened") != 1 || p.count("started") < 1) {
            problem = "opened/started counts " + p.count("opened") + "/" + p.count("started");
        } else if (p.count("duration ") < 1) {
            problem = "no durationAvailable";
        } else if (duration < 2 * SECOND || duration > 4 * SECOND) {
            problem = "getDuration " + duration;
        } else if (p.frames < 70 || p.nonBlackFrames < 70) {
            problem = "frames " + p.frames + ", with a picture " + p.nonBlackFrames;
        } else if (!p.size.equals("320x240 1/1")) {
            problem = "setVideoSize " + p.size;
        } else if (s.audio.opens < 1 || s.audio.bytes < 200_000
                || !s.audio.format.matches("44100/\\d+/2/false/true")) {
            problem = "audio " + s.audio.opens + " opens, " + s.audio.bytes + " bytes, " + s.audio.format;
        } else if (p.count("error") != 0) {
            problem = "error events " + p.events;
        }
        String closed = s.close();
        if (problem == null && closed == null && s.audio.closes < 1) {
            problem = "no audioClose";
        }
        return problem != null ? problem : closed;
    }

    /** Polls the position until it stays put for a moment (the pipeline is paused). */
    private static long settledPosition(GstMediaDecodingPlayer p) throws InterruptedException {
        long last = Long.MIN_VALUE;
        long end = System.currentTimeMillis() + 10_000;
        while (System.currentTimeMillis() < end) {
            long now = p.getPosition(p.handle);
            if (now >= 0 && now == last) {
                return now;
            }
            last = now;
            Thread.sleep(150);
        }
        return -1;
    }

    private static String near(String what, long position, long wanted) {
        return Math.abs(position - wanted) <= SECOND / 4 ? null : what + " at " + position + ", wanted " + wanted;
    }

    private static String transport() throws Exception {
        Session s = session("redball.mkv", true);
        GstMediaDecodingPlayer p = s.player;
        String problem = transportSteps(p);
        String closed = s.close();
        return problem != null ? problem : closed;
    }

    private static String transportSteps(GstMediaDecodingPlayer p) throws Exception {
        if (!p.await("opened", 1, 10_000)) {
            return "no opened";
        }
        if (p.getPosition(p.handle) != -1 || p.getDuration(p.handle) != -1) {
            return "position or duration known while only READY";
        }
        p.start(p.handle);
        if (!p.await("render", 10, 10_000)) {
            return "no frames";
        }
        p.stop(p.handle);
        long paused = settledPosition(p);
        if (paused < 0) {
            return "position does not settle after stop";
        }
        p.start(p.handle);
        if (!p.await("started", 2, 10_000)) {
            return "no second started after resume";
        }
        p.stop(p.handle);
        settledPosition(p);
        p.seek(p.handle, 2 * SECOND);
        String at = near("seek", settledPosition(p), 2 * SECOND);
        if (at != null) {
            return at;
        }
        int before = p.frames;
        p.frameStep(p.handle, 1);
        if (!p.await("render", before + 1, 5_000)) {
            return "frameStep(1) rendered no frame";
        }
        p.rewind(p.handle);
        at = near("rewind", settledPosition(p), 0);
        if (at != null) {
            return at;
        }
        long duration = p.getDuration(p.handle);
        if (Math.abs(duration - 8 * SECOND) > SECOND / 2) {
            return "duration " + duration;
        }
        return p.count("error") == 0 ? null : "errors: " + p.events;
    }

    private static String unreadable() throws Exception {
        Session s = new Session(false);
        GstMediaDecodingPlayer p = s.player;
        p.configureVideoSink(p.handle, false);
        s.openUri(media.resolve("no-such-file.mkv").toUri().toString());
        p.await("opened", 1, 10_000);
        p.start(p.handle);
        String problem = null;
        if (!p.await("error ", 1, 10_000)) {
            problem = "no error(String)";
        } else if (!p.events.contains("error Resource not found.")) {
            problem = "error text: " + p.events;
        }
        String closed = s.close();
        return problem != null ? problem : closed;
    }

    private static String clearAndWrongSize() throws Exception {
        GstMediaDecodingPlayer p = new GstMediaDecodingPlayer() {
            @Override
            byte[] setVideoSize(int width, int height, int parN, int parD) {
                super.setVideoSize(width, height, parN, parD);
                return new byte[width * height * 4 + 1];
            }
        };
        p.configureVideoSink(p.handle, false);
        p.open(p.handle, media.resolve("short.mkv").toUri().toString());
        Thread loop = new Thread(() -> p.gMainLoopRun(p.handle));
        loop.start();
        p.start(p.handle);
        String problem = null;
        if (!p.await("endOfStream", 1, 10_000)) {
            problem = "no end with a wrong-sized array";
        } else if (p.frames != 0) {
            problem = p.frames + " frames rendered into a wrong-sized array";
        }
        p.close(p.handle);
        loop.join(10_000);
        p.clear(p.handle);
        p.release(p.handle);
        return problem;
    }

    private static String overlayWithoutWindow() throws Exception {
        Session s = new Session(false);
        GstMediaDecodingPlayer p = s.player;
        p.configureVideoSink(p.handle, true);
        p.setVideoSinkWindow(p.handle, null); // prints nothing
        p.release(p.handle);
        return null;
    }

    private static String overlayWindow() throws Exception {
        Frame frame = new Frame("contract overlay");
        Canvas canvas = new Canvas();
        canvas.setBackground(Color.BLACK);
        frame.add(canvas);
        frame.setSize(320, 240);
        frame.setVisible(true);
        Session s = new Session(false);
        GstMediaDecodingPlayer p = s.player;
        try {
            long end = System.currentTimeMillis() + 10_000;
            while (!canvas.isShowing() && System.currentTimeMillis() < end) {
                Thread.sleep(50);
            }
            p.configureVideoSink(p.handle, true);
            p.setVideoSinkWindow(p.handle, canvas);
            s.openUri(media.resolve("colors.mkv").toUri().toString());
            p.start(p.handle);
            if (!p.await("started", 1, 10_000)) {
                return "no started";
            }
            // The clip is red for its first second: wait for red in the canvas.
            Robot robot = new Robot();
            end = System.currentTimeMillis() + 10_000;
            while (System.currentTimeMillis() < end) {
                Point at = canvas.getLocationOnScreen();
                BufferedImage shot = robot.createScreenCapture(
                        new java.awt.Rectangle(at.x, at.y, canvas.getWidth(), canvas.getHeight()));
                Color c = new Color(shot.getRGB(shot.getWidth() / 2, shot.getHeight() / 2));
                if (c.getRed() > 180 && c.getGreen() < 80 && c.getBlue() < 80) {
                    return p.count("error") == 0 ? null : "errors: " + p.events;
                }
                Thread.sleep(50);
            }
            return "no red picture in the window: " + p.events;
        } finally {
            String closed = s.close();
            frame.dispose();
            if (closed != null) {
                throw new IllegalStateException(closed);
            }
        }
    }

    private static String closeBeforeOpen() {
        GstMediaDecodingPlayer p = new GstMediaDecodingPlayer();
        p.configureVideoSink(p.handle, false);
        p.close(p.handle);
        p.release(p.handle);
        return null;
    }
}
