package corvane.video.impl.gstreamer;

import java.awt.Component;
import java.awt.image.BufferedImage;
import java.io.InputStream;
import java.net.URL;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.Path;
import java.util.List;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.locks.Lock;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.function.ToLongFunction;
import tev.media.NativeMediaSystemException;

/**
 * A media player around one GStreamer {@code playbin}.
 *
 * <pre>{@code
 * try (GstMediaDecodingPlayer player = new GstMediaDecodingPlayer()) {
 *     player.addListener(new PlayerListener() {
 *         public void endOfStream() { done.countDown(); }
 *     });
 *     player.open("file:///tmp/clip.mkv");
 *     player.start();
 *     done.await();
 * }
 * }</pre>
 *
 * <p>Choose the outputs (video, audio) before {@link #open(String)}. {@code open} starts the
 * player's main-loop thread, on which all of its {@link PlayerListener} events arrive.
 * {@link #close()} stops the pipeline, waits for the loop to end and frees everything; the
 * player cannot be used afterwards.
 *
 * <p>Control methods ({@link #start()}, {@link #pause()}, {@link #stop()}, {@link #seek(long)},
 * {@link #seek(long, boolean)}, {@link #rewind()}, {@link #frameStep(long)}, {@link #setRate},
 * {@link #selectTrack}, {@link #setSubtitlesEnabled}, {@link #setPositionInterval},
 * {@link #close()}) may be called from any thread: the application's, a listener's, a
 * {@link FrameListener}'s or {@link DirectFrameListener}'s (GStreamer's video streaming thread)
 * or an {@link AudioSink}'s. <b>Controls take effect in the order they are made, from any
 * thread, including across a listener and the application thread when one call happens-before
 * the other.</b> Each is queued to the player's loop thread and returns at once, without waiting
 * for the pipeline; one that moves the pipeline (a state change, seek or step) runs only once
 * the one before it has landed, and a seek queued right behind a seek that has not started yet
 * replaces it. {@link #setVolume} and {@link #setMuted} take effect at once. Queries
 * ({@link #getPosition()},
 * {@link #getDuration()}, {@link #getState()}) answer directly on the calling thread.
 */
public final class GstMediaDecodingPlayer implements AutoCloseable {
    /*
     * How long close() waits for the main loop to end. The loop ends as soon as the pipeline is
     * at NULL, which close() itself brings about, so this is a last resort against a pipeline
     * that hangs in GStreamer.
     */
    private static final long LOOP_END_TIMEOUT_MS = 60_000;

    /*
     * The native side holds this object only weakly and calls it from GStreamer's threads
     * until release; keeping every live player here makes that safe even when the user drops
     * the last reference without closing.
     */
    private static final Set<GstMediaDecodingPlayer> LIVE = ConcurrentHashMap.newKeySet();

    /*
     * Native calls run under the read lock, so that they may run concurrently and may re-enter
     * from callbacks; release takes the write lock, so no native call can use a freed handle.
     * Callers only ever try the read lock: it is unavailable only while release runs, when the
     * call has nothing left to act on, and a streaming thread must never wait for release
     * (release waits for the streaming threads to stop).
     */
    private final ReentrantReadWriteLock handleLock = new ReentrantReadWriteLock();
    private ByteBuffer handle;

    /* Guards openCalled, opened, loopThread and the closing decision. */
    private final Object stateMonitor = new Object();
    private boolean openCalled;
    private boolean opened;
    private volatile boolean closing;
    private Thread loopThread;

    private final PlayerEvents events = new PlayerEvents();
    private final PlayerStateTracker state = new PlayerStateTracker(events);
    private final PlaybackSettings settings = new PlaybackSettings();
    private final FrameOutput frames = new FrameOutput();
    private volatile DirectFrameOutput directFrames;
    private final OverlayBinding overlay = new OverlayBinding(c -> withHandle(h -> setVideoSinkWindow(h, c)));
    private AudioSink audioSink;
    private volatile boolean videoOutputChosen;
    private volatile boolean looping;
    /* Whether a spectrum listener was set; guarded by stateMonitor. */
    private boolean spectrumSet;
    /* Made by the first getEqualizer(); guarded by stateMonitor. */
    private AudioEqualizer equalizer;
    /* The media when Java supplies its bytes (an open(InputStream) and the like). */
    private volatile MediaSource source;

    /**
     * Creates a player; starts GStreamer first if needed.
     *
     * @throws IllegalStateException if the native player cannot be created
     * @throws UnsatisfiedLinkError if the native library cannot be loaded
     */
    public GstMediaDecodingPlayer() {
        GstVideoSystem.initialize();
        ByteBuffer h = init();
        if (h == null) {
            throw new IllegalStateException("the native player could not be created");
        }
        handle = h;
        LIVE.add(this);
    }

    /**
     * Adds a listener; it hears every later event of this player, on the player's loop thread.
     * May be called from any thread.
     *
     * @param listener the listener to add
     * @throws NullPointerException if {@code listener} is null
     */
    public void addListener(PlayerListener listener) {
        events.add(listener);
    }

    /**
     * Removes a listener added before; events already being delivered may still reach it. May
     * be called from any thread.
     *
     * @param listener the listener to remove; one that was never added is ignored
     */
    public void removeListener(PlayerListener listener) {
        events.remove(listener);
    }

    /**
     * Sends video to {@code listener} as raw frames, one call per frame (see
     * {@link FrameListener}). Call before {@link #open(String)}.
     *
     * @param listener receives every frame, on GStreamer's video streaming thread
     * @throws IllegalStateException if the player was opened or closed already
     */
    public void useFrameOutput(FrameListener listener) {
        useFrameOutput(listener, null);
    }

    /**
     * Frame output into arrays that {@code arrays} hands out, one per format, instead of arrays
     * the player allocates. An array whose length is not the format's
     * {@link VideoFormat#frameSize()}, or null, receives no frames (and the listener is not
     * called) until the next format. For tests and tools.
     */
    void useFrameOutput(FrameListener listener, Function<VideoFormat, byte[]> arrays) {
        Objects.requireNonNull(listener);
        beforeOpen("useFrameOutput");
        directFrames = null;
        frames.use(listener, arrays);
        videoOutputChosen = true;
        withHandle(h -> {
            configureVideoSink(h, false);
            frames.sinkReplaced(h);
        });
    }

    /**
     * How frames reach a {@link FrameListener} or {@link DirectFrameListener}: on the clock,
     * where a frame that comes too late is dropped ({@link FrameMode#CLOCKED}, the default), or
     * every frame as fast as it decodes and is taken, with no audio and no frame ever dropped
     * ({@link FrameMode#EVERY_FRAME}). Call before {@link #open(String)}; it holds for whichever
     * frame output ({@link #useFrameOutput}, {@link #useDirectFrameOutput}) is chosen, before or
     * after this call. Overlay output, and a player with no video output, always play on the
     * clock, with sound.
     *
     * <pre>{@code
     * player.setFrameMode(FrameMode.EVERY_FRAME);       // e.g. to write each frame to a file
     * player.useFrameOutput(new FrameListener() {
     *     public void frame(byte[] pixels, VideoFormat format) { }
     *     public void frame(byte[] pixels, VideoFormat format, long presentationNanos) {
     *         save(format.wrap(pixels), presentationNanos);   // may take longer than a frame
     *     }
     * });
     * }</pre>
     *
     * @param mode the frame mode
     * @throws NullPointerException if {@code mode} is null
     * @throws IllegalStateException if the player was opened or closed already
     */
    public void setFrameMode(FrameMode mode) {
        Objects.requireNonNull(mode);
        beforeOpen("setFrameMode");
        frames.mode(mode);
        withHandle(frames::applyMode);
    }

    /**
     * The frame mode set by {@link #setFrameMode(FrameMode)}.
     *
     * @return the frame mode; {@link FrameMode#CLOCKED} unless set otherwise
     */
    public FrameMode getFrameMode() {
        return frames.mode();
    }

    /**
     * How many frames the video sink dropped because they came too late to be shown on time,
     * since the media opened: in {@link FrameMode#CLOCKED} mode a frame listener that takes
     * longer than a frame period (or a busy machine) makes the player drop frames, and each is
     * counted here; with frame output, every frame decoded is either delivered or counted. In
     * {@link FrameMode#EVERY_FRAME} mode it stays 0. With overlay output it counts only since
     * the last seek or pause, and the decoders may also skip late frames before they reach the
     * sink, which it does not count. Answered on the calling thread, any thread.
     *
     * @return the number of frames dropped (0 before playback), or -1 after close and when no
     *     frame or overlay output was chosen
     */
    public long getDroppedFrames() {
        if (!videoOutputChosen) {
            return -1;
        }
        return query(FrameOutput::droppedFrames);
    }

    /**
     * Sends video to {@code listener} without copying it, as {@link DirectFrameFormat#BGRx}
     * frames: see {@link #useDirectFrameOutput(DirectFrameListener, DirectFrameFormat)}.
     *
     * @param listener receives every frame, on the video streaming thread
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void useDirectFrameOutput(DirectFrameListener listener) {
        useDirectFrameOutput(listener, DirectFrameFormat.BGRx);
    }

    /**
     * Sends video to {@code listener} as raw frames that are not copied: one call per frame
     * shown, on GStreamer's video streaming thread, with read-only direct buffers over the
     * frame's own memory that are valid only during the call (see {@link DirectFrame}).
     * Frames arrive in {@code format}, converted by GStreamer's video converter where the
     * decoder gives another; with {@link DirectFrameFormat#NATIVE} nothing is converted and
     * frames arrive in the decoder's format. Replaces any video output chosen before. Call
     * before {@link #open(String)}.
     *
     * <pre>{@code
     * player.useDirectFrameOutput(frame -> {
     *     ByteBuffer pixels = frame.plane(0);   // BGRx rows, frame.stride(0) bytes apart
     *     glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width(), frame.height(),
     *                     GL_BGRA, GL_UNSIGNED_BYTE, pixels);   // before returning
     * });
     * }</pre>
     *
     * @param listener receives every frame, on the video streaming thread
     * @param format the format frames are delivered in, or {@link DirectFrameFormat#NATIVE}
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void useDirectFrameOutput(DirectFrameListener listener, DirectFrameFormat format) {
        Objects.requireNonNull(listener);
        Objects.requireNonNull(format);
        beforeOpen("useDirectFrameOutput");
        directFrames = new DirectFrameOutput(listener, format);
        frames.use(null, null);
        videoOutputChosen = true;
        withHandle(h -> {
            configureDirectSink(h, format.gstName());
            frames.sinkReplaced(h);
        });
    }

    /**
     * Sends the decoded audio to {@code sink} instead of a device GStreamer picks. The player
     * takes the sink over and releases it when it closes, or when another sink replaces it.
     * Call before {@link #open(String)}.
     *
     * @param sink the sink that receives the PCM audio
     * @throws IllegalStateException if the player was opened or closed already, or the sink
     *     belongs to another player or was released
     */
    public void setAudioSink(AudioSink sink) {
        Objects.requireNonNull(sink);
        beforeOpen("setAudioSink");
        sink.attachTo(this);
        AudioSink replaced;
        synchronized (stateMonitor) {
            replaced = audioSink;
            audioSink = sink;
        }
        ByteBuffer audioHandle = sink.handle();
        withHandle(h -> setAudioSink(h, audioHandle));
        if (replaced != null) {
            // playbin has let go of it, and it belongs to no one else: free it now.
            replaced.releaseNative();
        }
    }

    /**
     * Opens {@code uri} (anything {@code playbin} accepts, e.g. {@code file:///...}) and starts
     * the main-loop thread. The pipeline goes to READY; call {@link #start()} to play. Without
     * {@link #useFrameOutput} or {@link #useOverlayOutput} the video is decoded and discarded
     * (no window opens); the audio plays all the same.
     *
     * <p>A string that is not a URI at all (empty, without a scheme, a plain path: use
     * {@link #open(Path)} for those) or whose scheme no installed GStreamer plugin reads is
     * refused here, and the player may then be opened again. Media that cannot be read or
     * decoded are reported later, through {@link PlayerListener#error}.
     *
     * @param uri the media, as a URI
     * @throws NativeMediaSystemException if {@code uri} is not a URI, names a scheme that no
     *     installed plugin handles, or the playback engine cannot be prepared
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void open(String uri) throws NativeMediaSystemException {
        Objects.requireNonNull(uri);
        if (uri.startsWith("jar:")) {
            open(MediaSources.jarUrl(uri)); // read by Java: playbin has no jar: reader
            return;
        }
        // Held throughout, so that close() sees either a player that never opened (and will not
        // now) or one whose loop thread runs: never a loop started on a released handle.
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            if (openCalled) {
                throw new IllegalStateException("a player opens one URI only");
            }
            Lock read = handleLock.readLock();
            read.lock();
            try {
                if (handle == null) {
                    throw new IllegalStateException("player is closed");
                }
                String problem = uriProblem(handle, uri);
                if (problem != null) {
                    throw new NativeMediaSystemException(problem); // and the player may open again
                }
                openCalled = true;
                if (!videoOutputChosen) {
                    discardVideo(handle);
                }
                configureControls(handle, settings.volume(), settings.muted(), settings.rate(),
                        settings.positionIntervalMs());
                keepPitch(handle);
                open(handle, uri);
                opened = true;
                ByteBuffer h = handle;
                loopThread = new Thread(() -> runLoop(h), "gst-main-loop");
                loopThread.setDaemon(true);
                loopThread.start();
            } finally {
                read.unlock();
            }
        }
    }

    /**
     * Opens the local file {@code file} (see {@link #open(String)}): its name may hold any
     * character, spaces, {@code #}, {@code %} and non-ASCII letters included.
     *
     * @param file the file to play
     * @throws NativeMediaSystemException if the playback engine cannot be prepared
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void open(Path file) throws NativeMediaSystemException {
        open(file.toAbsolutePath().toUri().toString());
    }

    /**
     * Plays media read from {@code stream}, from the player's streaming thread as the pipeline
     * needs it (never more than a few blocks ahead). The stream plays only forward: seeking,
     * {@link #rewind()} and {@link #stop()} throw {@link UnsupportedOperationException}. The
     * duration is known where the container states it (Matroska and WebM do). An exception
     * from the stream, or an end inside the media, gives one {@link PlayerListener#error}. The
     * player closes the stream when it closes.
     *
     * @param stream the media's bytes, from its start
     * @throws NativeMediaSystemException if the playback engine cannot be prepared
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void open(InputStream stream) throws NativeMediaSystemException {
        openSource(MediaSource.of(stream, -1, "an InputStream"));
    }

    /**
     * Plays media read from {@code channel}, which is read from anywhere as the pipeline asks,
     * so seeking and the duration work as for a file of its {@link SeekableByteChannel#size()}.
     * Only the blocks the pipeline holds are in memory, however long the channel. A failing
     * read, or an end before the size, gives one {@link PlayerListener#error}. The player
     * closes the channel when it closes.
     *
     * @param channel the media's bytes
     * @throws NativeMediaSystemException if the size cannot be read or the playback engine
     *     cannot be prepared
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void open(SeekableByteChannel channel) throws NativeMediaSystemException {
        openSource(MediaSources.channel(channel));
    }

    /**
     * Plays media held in {@code media} (not copied: leave the array unchanged while the player
     * is open); seeking and the duration work as for a file.
     *
     * @param media the whole media file
     * @throws NativeMediaSystemException if the playback engine cannot be prepared
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void open(byte[] media) throws NativeMediaSystemException {
        openSource(MediaSource.of(media));
    }

    /**
     * Plays the media at {@code url}: a {@code file:} URL as a file, {@code http:} and
     * {@code https:} through GStreamer's own network source, and any other URL, such as a
     * {@code jar:} entry or a class-path resource ({@code getClass().getResource("intro.webm")}),
     * read through Java's URL handler: seekable when its length is known.
     *
     * @param url the media
     * @throws NativeMediaSystemException if the URL cannot be opened or the playback engine
     *     cannot be prepared
     * @throws IllegalStateException if the player was opened before or is closed
     */
    public void open(URL url) throws NativeMediaSystemException {
        String direct = MediaSources.playbinUri(url);
        if (direct != null) {
            open(direct);
        } else {
            openSource(MediaSources.url(url));
        }
    }

    /**
     * The player's 10-band equaliser, made by the first call: the audio passes through it only
     * from then on, so a player that never asks costs nothing. The first call must come before
     * {@link #open(String)}; later calls return the same equaliser, whose gains may be set at
     * any time from any thread.
     *
     * @return the equaliser
     * @throws IllegalStateException if the first call comes after open, the player is closed,
     *     or GStreamer has no equaliser element ({@code gstreamer1.0-plugins-good})
     */
    public AudioEqualizer getEqualizer() {
        synchronized (stateMonitor) {
            if (equalizer != null) {
                return equalizer;
            }
            beforeOpen("the first getEqualizer");
            AudioEqualizer[] made = {null};
            withHandle(h -> made[0] = AudioEqualizer.create(h, this::withHandle));
            if (made[0] == null) {
                throw new IllegalStateException("no equaliser: GStreamer's equalizer-10bands is missing");
            }
            equalizer = made[0];
            return equalizer;
        }
    }

    /**
     * Sends the spectrum of the audio to {@code listener}, with 128 bands every 0.1 s and a
     * threshold of -60 dB: see {@link #setAudioSpectrumListener(AudioSpectrumListener, int, double, int)}.
     *
     * @param listener hears the spectrum, on the player's loop thread
     * @throws IllegalStateException if the player was opened or closed already
     */
    public void setAudioSpectrumListener(AudioSpectrumListener listener) {
        setAudioSpectrumListener(listener, 128, 0.1, -60);
    }

    /**
     * Sends the spectrum of the audio to {@code listener}, on the player's loop thread, once
     * every {@code intervalSeconds} of playback, measured by GStreamer's {@code spectrum}
     * element in the audio path (which exists only in players that ask for it). Call before
     * {@link #open(String)}, once.
     *
     * @param listener hears the spectrum
     * @param bands how many bands divide 0 Hz to half the sample rate, at least 2
     * @param intervalSeconds how often, in seconds (above 0)
     * @param thresholdDb the level below which a band reads as the threshold, in dB (0 or below)
     * @throws IllegalArgumentException if a number is out of its range
     * @throws IllegalStateException if the player was opened or closed, or already has a
     *     spectrum listener, or GStreamer has no spectrum element
     */
    public void setAudioSpectrumListener(AudioSpectrumListener listener, int bands, double intervalSeconds,
            int thresholdDb) {
        Objects.requireNonNull(listener);
        if (bands < 2 || !(intervalSeconds > 0 && intervalSeconds < 1e6) || thresholdDb > 0) {
            throw new IllegalArgumentException("bands " + bands + ", interval " + intervalSeconds + " s, threshold "
                    + thresholdDb + " dB");
        }
        synchronized (stateMonitor) {
            beforeOpen("setAudioSpectrumListener");
            if (spectrumSet) {
                throw new IllegalStateException("the player has a spectrum listener already");
            }
            boolean[] made = {false};
            AudioSpectrum spectrum = new AudioSpectrum(listener);
            withHandle(h -> made[0] = spectrum.attachTo(h, bands, intervalSeconds, thresholdDb));
            if (!made[0]) {
                throw new IllegalStateException("no spectrum: GStreamer's spectrum element is missing");
            }
            spectrumSet = true;
        }
    }

    private void openSource(MediaSource media) throws NativeMediaSystemException {
        beforeOpen("open");
        boolean[] attached = {false};
        withHandle(h -> attached[0] = media.attachTo(h));
        if (!attached[0]) {
            throw new IllegalStateException("a player opens one media only");
        }
        source = media;
        open(MediaSource.URI);
    }

    /* Seeking needs media that can be read from anywhere. */
    private void requireSeekable() {
        MediaSource s = source;
        if (s != null && !s.seekable()) {
            throw new UnsupportedOperationException("cannot seek: the media is read from " + s.description()
                    + ", which plays only forward");
        }
    }

    /**
     * Plays (or resumes). Returns at once; {@link PlayerListener#started()} follows when the
     * pipeline plays.
     *
     * @throws IllegalStateException if the player is not open or is closed
     */
    public void start() {
        control(GstMediaDecodingPlayer::start);
    }

    /**
     * Pauses, keeping the position.
     *
     * @throws IllegalStateException if the player is not open or is closed
     */
    public void pause() {
        control(GstMediaDecodingPlayer::stop);
    }

    /**
     * Seeks to {@code positionNanos}: a flushing seek, paused or playing, that keeps the state.
     * It returns at once; the new position shows in {@link #getPosition()} once the pipeline
     * has carried the seek out. A negative position is taken as 0, and one past the end (when
     * the duration is known) as the end.
     *
     * @param positionNanos the position to go to, in nanoseconds from the start
     * @throws IllegalStateException if the player is not open or is closed
     */
    public void seek(long positionNanos) {
        requireSeekable();
        control(h -> seek(h, clampPosition(h, positionNanos)));
    }

    /**
     * Seeks to {@code positionNanos} like {@link #seek(long)}; with {@code exact} the video lands
     * on the very frame shown at that position (the one at or before it), which takes longer.
     * Without, it lands near it, on a key frame, with no frames decoded up to the position: a
     * seek ahead of the current position lands at or after the position (never behind where
     * playback was), one behind it at or before the position. {@link PlayerListener#seekDone}
     * and {@link #getPosition()} then tell where it landed.
     *
     * @param positionNanos the position to go to, in nanoseconds from the start
     * @param exact whether to land on the exact frame rather than near it
     */
    public void seek(long positionNanos, boolean exact) {
        requireSeekable();
        if (exact) {
            control(h -> seekExact(h, clampPosition(h, positionNanos)));
        } else {
            control(h -> seekNear(h, clampPosition(h, positionNanos)));
        }
    }

    /**
     * Goes back to the start (a flushing seek to 0), paused or playing, also after the end.
     *
     * @throws IllegalStateException if the player is not open or is closed
     */
    public void rewind() {
        requireSeekable();
        control(GstMediaDecodingPlayer::rewind);
    }

    /**
     * Pauses and goes back to the start, showing the first frame; {@link PlayerListener#seekDone}
     * follows once it is there. {@link #start()} then plays from the start.
     */
    public void stop() {
        requireSeekable();
        control(GstMediaDecodingPlayer::stopAtStart);
    }

    /**
     * Steps {@code frames} video frames forward; meant for a paused player, which then shows
     * the frame it stepped to (one {@link FrameListener} or {@link DirectFrameListener} call).
     * Does nothing without video.
     *
     * @param frames how many frames to step, at least 1
     * @throws IllegalArgumentException if {@code frames} is less than 1
     * @throws IllegalStateException if the player is not open or is closed
     */
    public void frameStep(long frames) {
        if (frames < 1) {
            throw new IllegalArgumentException("frame count must be at least 1: " + frames);
        }
        control(h -> frameStep(h, frames));
    }

    /**
     * Sets the audio volume, linear from 0.0 (silence) to 1.0 (as decoded, the default). It may
     * be set at any time before {@link #close()}: before open it is kept for the media.
     *
     * @param volume the volume, 0.0 to 1.0
     * @throws IllegalArgumentException if {@code volume} is outside 0.0 to 1.0 or NaN
     * @throws IllegalStateException if the player is closed
     */
    public void setVolume(double volume) {
        settings.setVolume(volume);
        setting(h -> setVolume(h, volume));
    }

    /**
     * The volume set last (1.0 by default).
     *
     * @return the volume, 0.0 to 1.0
     */
    public double getVolume() {
        return settings.volume();
    }

    /**
     * Mutes or unmutes the audio, keeping the volume. It may be set at any time before
     * {@link #close()}.
     *
     * @param muted true to mute, false to unmute
     * @throws IllegalStateException if the player is closed
     */
    public void setMuted(boolean muted) {
        settings.setMuted(muted);
        setting(h -> setMuted(h, muted));
    }

    /**
     * Whether the audio is muted (not by default).
     *
     * @return true when muted
     */
    public boolean isMuted() {
        return settings.muted();
    }

    /**
     * Sets the playback speed: 1.0 is normal (the default), 2.0 twice as fast, 0.5 half; a
     * negative rate plays backwards, from the position down to the start, where the container
     * can (Matroska, WebM, Ogg, MP4, FLAC and MP3 can; WAV cannot, and its playback then ends at
     * once). The audio keeps its pitch. While playing or paused the new rate applies from the
     * current position at once; set before the media has prerolled, it applies from the start
     * (backwards: from the end).
     *
     * @param rate the playback rate; negative plays backwards
     * @throws IllegalArgumentException if {@code rate} is 0, NaN, or its magnitude is outside
     *     1/16 to 16
     * @throws IllegalStateException if the player is closed
     */
    public void setRate(double rate) {
        settings.setRate(rate);
        boolean isOpen;
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            isOpen = opened;
        }
        if (isOpen) {
            control(h -> setRate(h, rate));
        }
    }

    /**
     * The playback rate set last (1.0 by default).
     *
     * @return the rate
     */
    public double getRate() {
        return settings.rate();
    }

    /**
     * Sets how often {@link PlayerListener#positionChanged} reports the position while playing,
     * in milliseconds (250 by default); 0 turns the reports off.
     *
     * @param millis the interval in milliseconds, or 0 for no reports
     * @throws IllegalArgumentException if {@code millis} is negative or above
     *     {@link Integer#MAX_VALUE}
     * @throws IllegalStateException if the player is closed
     */
    public void setPositionInterval(long millis) {
        settings.setPositionIntervalMs(millis);
        setting(h -> setPositionInterval(h, millis));
    }

    /**
     * Sets the network timeout ({@value #DEFAULT_NETWORK_TIMEOUT_MS} ms, 15 s, by default): a
     * network stream that makes no progress for this long while the player waits for it (to
     * open, to start, or to fill its buffer) fails with one {@link PlayerError.Kind#NETWORK}
     * error naming the host and what happened ({@code "No data for 15 s: example.org:80"}).
     * Progress is a few kilobytes more from the server, or the buffer filling up; a player
     * paused with a full buffer, playing, or at the end waits for nothing. A zero timeout turns
     * the check off (GStreamer's own HTTP timeouts still apply). May be called at any time, from
     * any thread; it holds for the media the player is on and every later one.
     *
     * @param timeout how long a stream may go without progress; zero for no limit
     * @throws IllegalArgumentException if {@code timeout} is negative
     * @throws IllegalStateException if the player is closed
     */
    public void setNetworkTimeout(java.time.Duration timeout) {
        if (timeout.isNegative()) {
            throw new IllegalArgumentException("negative network timeout: " + timeout);
        }
        long millis = timeout.compareTo(java.time.Duration.ofMillis(Long.MAX_VALUE)) >= 0 ? Long.MAX_VALUE
                : Math.max(timeout.isZero() ? 0 : 1, timeout.toMillis());
        anyTime(h -> setNetworkTimeout(h, millis));
    }

    /** The network timeout a player starts with, in milliseconds. */
    public static final long DEFAULT_NETWORK_TIMEOUT_MS = 15_000;

    /**
     * The player's state: what its pipeline reported last, as {@link PlayerListener#stateChanged}
     * announced it, and {@link PlayerState#CLOSED} from the moment {@link #close()} is called.
     * May be called from any thread.
     *
     * @return the current state
     */
    public PlayerState getState() {
        return closing ? PlayerState.CLOSED : state.state();
    }

    /**
     * The playback position; answered on the calling thread, any thread.
     *
     * @return the position in nanoseconds, or -1 when unknown (not yet paused or playing, or
     *     closed)
     */
    public long getPosition() {
        return query(GstMediaDecodingPlayer::getPosition);
    }

    /**
     * The media's duration; answered on the calling thread, any thread.
     *
     * @return the duration in nanoseconds, or -1 when unknown (not yet paused or playing, or
     *     closed)
     */
    public long getDuration() {
        return query(GstMediaDecodingPlayer::getDuration);
    }

    /**
     * The format of the byte[] frames delivered last.
     *
     * @return the format, or null before the first frame (and with other outputs)
     */
    public VideoFormat getVideoFormat() {
        return frames.format();
    }

    /**
     * The current frame as a {@link BufferedImage#TYPE_4BYTE_ABGR} image that shares the
     * player's frame array (see {@link VideoFormat#wrap(byte[])}): it changes as frames arrive,
     * and the same image serves every frame of one format. Null before the first format, and
     * while the format has no frame array. Drawing it from another thread while a frame is
     * being copied in may show parts of two frames; draw from {@link FrameListener} to avoid
     * that.
     *
     * @return an image backed by the frame array, or null
     */
    public BufferedImage getFrameImage() {
        return frames.image();
    }

    /**
     * Whether {@link #close()} has been called.
     *
     * @return true once close has been called, even while the player is still being freed
     */
    public boolean isClosed() {
        return closing;
    }

    /**
     * Stops playback, waits for the main loop to end and frees the native player (and the
     * audio sink given to it). Idempotent. Called from a listener, a frame or audio callback
     * (of this player or another one), it returns at once and the player is freed on its loop
     * thread once the loop has ended.
     */
    @Override
    public void close() {
        Thread loop;
        boolean wasOpened;
        synchronized (stateMonitor) {
            if (closing) {
                return;
            }
            closing = true;
            loop = loopThread;
            wasOpened = opened;
        }
        overlay.forget();
        MediaSource media = source;
        if (media != null) {
            media.close(); // ends a read that waits, so the pipeline can stop
        }
        boolean fromCallback = Thread.currentThread() == loop || inCallback();
        if (wasOpened) {
            withHandle(GstMediaDecodingPlayer::shutdown);
        }
        if (loop != null) {
            if (fromCallback) {
                return; // released by the loop thread once the loop has ended
            }
            try {
                loop.join(LOOP_END_TIMEOUT_MS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            if (loop.isAlive()) {
                // Freeing the player under a running loop could crash the VM; leak instead.
                System.err.println("GstMediaDecodingPlayer: main loop did not end; native player not released");
                return;
            }
        }
        releaseNative(); // no-op when the loop thread has released it already
    }

    private void runLoop(ByteBuffer h) {
        try {
            gMainLoopRun(h);
        } finally {
            // The loop only ends once close() has brought the pipeline to NULL.
            if (closing) {
                releaseNative();
            }
        }
    }

    private void releaseNative() {
        Lock write = handleLock.writeLock();
        write.lock();
        AudioSink sink;
        try {
            if (handle == null) {
                return;
            }
            clear(handle);
            release(handle);
            handle = null;
            synchronized (stateMonitor) {
                sink = audioSink;
                audioSink = null;
            }
        } finally {
            write.unlock();
        }
        if (sink != null) {
            sink.releaseNative();
        }
        frames.clear();
        LIVE.remove(this);
    }

    private void beforeOpen(String what) {
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            if (openCalled) {
                throw new IllegalStateException(what + " must be called before open");
            }
        }
    }

    /* A user's request to the pipeline: it ends ENDED or ERROR, and a failure after it is new. */
    private void control(Consumer<ByteBuffer> action) {
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            if (!opened) {
                throw new IllegalStateException("player is not open");
            }
        }
        state.userRequested();
        withHandle(action);
    }

    /* A setting kept for open, and forwarded at once once the player is open. */
    private void setting(Consumer<ByteBuffer> action) {
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
            if (!opened) {
                return;
            }
        }
        withHandle(action);
    }

    private static long clampPosition(ByteBuffer h, long positionNanos) {
        if (positionNanos <= 0) {
            return 0;
        }
        long duration = getDuration(h);
        return duration > 0 && positionNanos > duration ? duration : positionNanos;
    }

    private void withHandle(Consumer<ByteBuffer> action) {
        Lock read = handleLock.readLock();
        if (!read.tryLock()) {
            return; // being released
        }
        try {
            if (handle != null) {
                action.accept(handle);
            }
        } finally {
            read.unlock();
        }
    }

    private long query(ToLongFunction<ByteBuffer> action) {
        Lock read = handleLock.readLock();
        if (!read.tryLock()) {
            return -1; // being released
        }
        try {
            return handle == null ? -1 : action.applyAsLong(handle);
        } finally {
            read.unlock();
        }
    }

    // ---- overlay output ----

    /**
     * Shows the video inside {@code component} through GStreamer's X video sink
     * ({@code xvimagesink}), which draws straight into the component's native X window and
     * keeps the picture's aspect ratio. Call before {@link #open(String)}. On a display without
     * an XVideo adaptor the video is drawn by {@code ximagesink} instead, with no scaling in
     * the X server ({@link #getOverlaySinkName()} says which); playback fails with an error
     * only when neither can open the display.
     *
     * <p>{@code component} must be heavyweight, a {@link java.awt.Canvas} for instance. It need
     * not be displayable yet: the window is bound now if it is, and otherwise as soon as the
     * component becomes displayable (also after {@code open}, and again whenever it is made
     * displayable anew). The sink follows the window when it is resized and redraws the current
     * picture when the window is exposed; a plain {@code Canvas} then clears itself to its
     * background, which hides a paused picture until playback goes on, while a Canvas whose
     * {@code update} and {@code paint} draw nothing keeps it.
     *
     * <p>Close the player, or move the video to another component with
     * {@link #setVideoWindow}, before the component's window goes away (before its frame is
     * disposed): the sink would otherwise go on drawing into a window that no longer exists,
     * and the X errors that causes reach AWT's error handler.
     *
     * <pre>{@code
     * Canvas canvas = new Canvas();
     * frame.add(canvas);
     * player.useOverlayOutput(canvas);
     * player.open(uri);
     * frame.setVisible(true);
     * player.start();
     * }</pre>
     *
     * @param component the heavyweight component to draw into
     * @throws IllegalArgumentException if {@code component} is lightweight (a Swing component)
     * @throws IllegalStateException if the player was opened or closed already
     */
    public void useOverlayOutput(Component component) {
        Objects.requireNonNull(component);
        OverlayBinding.requireHeavyweight(component);
        beforeOpen("useOverlayOutput");
        videoOutputChosen = true;
        directFrames = null;
        frames.use(null, null);
        withHandle(h -> {
            configureVideoSink(h, true);
            frames.sinkReplaced(h);
            overlay.sinkChosen(OverlayBinding.sinkFactory(h));
        });
        setVideoWindow(component);
    }

    /**
     * The GStreamer element that draws the overlay video: {@code "xvimagesink"} where the
     * display has an XVideo adaptor, {@code "ximagesink"} where it has none (plain Xvfb, VNC
     * servers, many virtual machines). Known once {@link #useOverlayOutput} returns.
     *
     * @return the sink's factory name, or null without overlay output (and when no X sink
     *     could be made at all)
     */
    public String getOverlaySinkName() {
        return overlay.sinkName();
    }

    /**
     * Moves the overlay video to {@code component} (see {@link #useOverlayOutput}), at any time
     * before {@link #close()}; {@code null} stops following the current component, and the sink
     * keeps the window it has.
     *
     * @param component the heavyweight component to draw into, or null
     * @throws IllegalArgumentException if {@code component} is lightweight
     * @throws IllegalStateException if the player is closed
     */
    public void setVideoWindow(Component component) {
        if (component != null) {
            OverlayBinding.requireHeavyweight(component);
        }
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
        }
        overlay.follow(component);
    }

    /**
     * The component the overlay video follows.
     *
     * @return the component, or null when there is none
     */
    public Component getVideoWindow() {
        return overlay.component();
    }

    // ---- what is inside the media, and what follows it ----

    /**
     * The media's tags as reported so far, merged over all its streams; {@link Metadata#EMPTY}
     * before any arrived and after {@link #close()}. Answers directly on the calling thread.
     *
     * @return the merged tags, never null
     */
    public Metadata getMetadata() {
        return queryObject(h -> Metadata.fromPairs(tags(h)), Metadata.EMPTY);
    }

    /**
     * Every video, audio and subtitle track of the media (an external subtitle file given to
     * {@link #setSubtitleFile(String)} is a subtitle track), unmodifiable; empty before the
     * media has prerolled and after {@link #close()}. Answers directly on the calling thread.
     *
     * @return the tracks, possibly empty
     */
    public List<TrackInfo> getTracks() {
        return queryObject(h -> TrackInfo.fromFields(tracks(h)), List.of());
    }

    /**
     * Switches to {@code track}, which must be a track of the current list (same type and
     * index), while playing. Audio switches in place, without a seek. A different subtitle
     * track makes the player read the media again from the current position (a flushing seek
     * to the picture shown, which reports no {@link PlayerListener#seekDone}; that picture is
     * delivered again), because the new track's lines up to where the media was read ahead are
     * gone; its lines show from there on. Selecting a subtitle track also enables subtitles. A
     * control: from a listener or a frame or audio callback it returns at once and takes effect
     * afterwards. {@link PlayerListener#tracksChanged} follows.
     *
     * @param track a track from the current list
     * @throws IllegalArgumentException if the media has no such track
     * @throws IllegalStateException if the player is not open or is closed
     */
    public void selectTrack(TrackInfo track) {
        Objects.requireNonNull(track);
        boolean known = getTracks().stream()
                .anyMatch(t -> t.type() == track.type() && t.index() == track.index());
        if (!known) {
            throw new IllegalArgumentException("no such track: " + track);
        }
        int type = track.type().nativeCode();
        control(h -> selectTrack(h, type, track.index()));
    }

    /**
     * Shows (the default) or hides subtitles, before {@link #open(String)} or while playing. A
     * control, like {@link #selectTrack}.
     *
     * @param enabled true to show subtitles, false to hide them
     * @throws IllegalStateException if the player is closed
     */
    public void setSubtitlesEnabled(boolean enabled) {
        anyTime(h -> setSubtitlesEnabled(h, enabled));
    }

    /**
     * An external subtitle file (SRT, WebVTT, or any format GStreamer's subtitle parser reads)
     * for the media, as a URI; GStreamer renders it into the picture, in frame output and in the
     * overlay window alike. Call before {@link #open(String)}; null removes it.
     *
     * @param uri the subtitle file as a URI, or null
     * @throws IllegalStateException if the player was opened or is closed
     */
    public void setSubtitleFile(String uri) {
        beforeOpen("setSubtitleFile");
        withHandle(h -> setSubtitleUri(h, uri));
    }

    /**
     * Plays the media again from the start whenever it ends, without a gap for sound and picture
     * alike, until this is turned off: no {@link PlayerListener#endOfStream} meanwhile. Each pass
     * is read ahead of what plays, as far as the player's queues go (about two seconds of media):
     * turned off, looping ends after the passes already read have played (for media longer than
     * that, the current one). Turned on while the media plays, the first seam is at its end, with
     * a short gap. Any time before {@link #close()}, from any thread; it returns at once. While
     * looping, a media queued with {@link #setNext(String)} waits.
     *
     * @param looping true to loop, false to stop looping
     * @throws IllegalStateException if the player is closed
     */
    public void setLooping(boolean looping) {
        anyTime(h -> setLooping(h, looping));
        this.looping = looping;
    }

    /**
     * Whether {@link #setLooping(boolean)} turned looping on.
     *
     * @return true while looping is on
     */
    public boolean isLooping() {
        return looping;
    }

    /**
     * Queues {@code uri} to play when the current media ends: without a gap (GStreamer's gapless
     * playback: the next media is prepared while the current one plays out) for media with only
     * sound or only picture, after a short gap (70 to 110 ms measured) for media with both, where
     * GStreamer's gapless switch stalls. When it starts, {@link PlayerListener#mediaChanged(String)}
     * is called, from which the one after it may be queued. Queued too late for a gapless switch,
     * it plays after a short gap; either way the end in between is not reported. Any time before
     * {@link #close()}, from any thread; it returns at once.
     *
     * @param uri the next media as a URI, or null
     * @throws IllegalStateException if the player is closed
     */
    public void setNext(String uri) {
        anyTime(h -> setNext(h, uri));
    }

    private void anyTime(Consumer<ByteBuffer> action) {
        synchronized (stateMonitor) {
            if (closing) {
                throw new IllegalStateException("player is closed");
            }
        }
        withHandle(action);
    }

    private <T> T queryObject(Function<ByteBuffer, T> action, T fallback) {
        Lock read = handleLock.readLock();
        if (!read.tryLock()) {
            return fallback; // being released
        }
        try {
            return handle == null ? fallback : action.apply(handle);
        } finally {
            read.unlock();
        }
    }

    // ---- callbacks from the native side ----

    void opened() {
        events.opened();
    }

    void started() {
        events.started();
    }

    void endOfStream() {
        state.endReached();
        events.endOfStream();
    }

    void error(String message) {
        state.failed();
        events.error(message);
    }

    /* Just before error(String): the same failure, classified (a PlayerError.Kind ordinal). */
    void playerError(int kind, String message, String uri) {
        events.classified(kind, message, uri);
    }

    /* The pipeline settled in a state (a GstState value). */
    void pipelineState(int gstState) {
        state.pipelineReported(gstState);
    }

    /* A seek, rewind, stop or step landed; the pipeline is in or bound for gstState. */
    void seekDone(long positionNanos, int gstState) {
        state.seekLanded(gstState);
        events.seekDone(positionNanos);
    }

    void positionChanged(long positionNanos) {
        events.positionChanged(positionNanos);
    }

    /* The pipeline refused a seek to positionNanos. */
    void seekFailed(long positionNanos) {
        events.seekFailed(positionNanos);
    }

    void durationAvailable(long durationNanos) {
        events.durationAvailable(durationNanos);
    }

    void missingCodec(String description) {
        events.missingCodec(description);
    }

    void metadataChanged(String[] tags) {
        events.metadataChanged(Metadata.fromPairs(tags));
    }

    void tracksChanged(String[] fields) {
        events.tracksChanged(TrackInfo.fromFields(fields));
    }

    void mediaChanged(String uri) {
        events.mediaChanged(uri);
    }

    void buffering(int percent) {
        events.buffering(percent);
    }

    /* On the video streaming thread, right before setVideoSize: the new format's frame rate. */
    void setFrameRate(int numerator, int denominator) {
        frames.setFrameRate(numerator, denominator);
    }

    /* On the video streaming thread, at every new format; null means: drop the frames. */
    byte[] setVideoSize(int width, int height, int parNumerator, int parDenominator) {
        return frames.setVideoSize(width, height, parNumerator, parDenominator);
    }

    /* On the video streaming thread, once a frame is in the array. Allocates nothing. */
    void render(long presentationNanos) {
        frames.render(presentationNanos);
    }

    /* On the video streaming thread, at every new format of direct output. */
    void directFormat(String formatName, int width, int height, int parNumerator, int parDenominator, int planes) {
        DirectFrameOutput d = directFrames;
        if (d != null) {
            d.format(formatName, width, height, parNumerator, parDenominator, planes);
        }
    }

    /* On the video streaming thread, per frame of direct output: the frame's planes. */
    void directFrame(long call, long pts, ByteBuffer p0, ByteBuffer p1, ByteBuffer p2, ByteBuffer p3, int s0, int s1,
                     int s2, int s3, int o0, int o1, int o2, int o3) {
        DirectFrameOutput d = directFrames;
        if (d != null) {
            d.frame(call, pts, p0, p1, p2, p3, s0, s1, s2, s3, o0, o1, o2, o3);
        }
    }

    // ---- native methods ----

    private native ByteBuffer init();

    static native void configureVideoSink(ByteBuffer handle, boolean overlay);

    /* The direct frame sink, for frames in GStreamer's format `format`, or null: the decoder's. */
    static native void configureDirectSink(ByteBuffer handle, String format);

    /* Video to a sink that drops it: for a player with no video output chosen. */
    static native void discardVideo(ByteBuffer handle);

    static native void setVideoSinkWindow(ByteBuffer handle, Component component);

    static native void setAudioSink(ByteBuffer handle, ByteBuffer audioSinkHandle);

    static native void gMainLoopRun(ByteBuffer handle);

    static native void open(ByteBuffer handle, String uri) throws NativeMediaSystemException;

    static native void start(ByteBuffer handle);

    static native void stop(ByteBuffer handle);

    static native void close(ByteBuffer handle);

    /* close() for this class: the pipeline to NULL and the loop ended in every case. */
    static native void shutdown(ByteBuffer handle);

    /* Whether the calling thread is inside a call from the library into Java. */
    static native boolean inCallback();

    static native void seek(ByteBuffer handle, long position);

    static native void frameStep(ByteBuffer handle, long frames);

    static native void rewind(ByteBuffer handle);

    static native long getDuration(ByteBuffer handle);

    static native long getPosition(ByteBuffer handle);

    static native void clear(ByteBuffer handle);

    /* Tags as name, value, name, value... */
    static native String[] tags(ByteBuffer handle);

    /* Tracks as type, index, language, codec, "1" if selected; five strings each. */
    static native String[] tracks(ByteBuffer handle);

    /* type: TrackInfo.Type.nativeCode() */
    static native void selectTrack(ByteBuffer handle, int type, int index);

    static native void setSubtitlesEnabled(ByteBuffer handle, boolean enabled);

    static native void setSubtitleUri(ByteBuffer handle, String uri);

    static native void setLooping(ByteBuffer handle, boolean looping);

    static native void setNext(ByteBuffer handle, String uri);

    // Controls (src/jnm_decodingplayer_control.cpp).

    /* Null when playbin can be given uri (or there is no playbin, which open reports), else why not. */
    static native String uriProblem(ByteBuffer handle, String uri);

    static native void configureControls(ByteBuffer handle, double volume, boolean muted, double rate,
            long positionIntervalMs);

    /* The pitch kept at rates other than 1, where the audio path allows it. Before open. */
    static native void keepPitch(ByteBuffer handle);

    static native void setVolume(ByteBuffer handle, double volume);

    static native void setMuted(ByteBuffer handle, boolean muted);

    static native void setRate(ByteBuffer handle, double rate);

    static native void setPositionInterval(ByteBuffer handle, long millis);

    /* The frame at or before the position. */
    static native void seekExact(ByteBuffer handle, long position);

    /* The key frame near the position, on the side that keeps the seek's direction. */
    static native void seekNear(ByteBuffer handle, long position);

    /* Paused at the start. */
    static native void stopAtStart(ByteBuffer handle);

    static native void release(ByteBuffer handle);

    static native void setNetworkTimeout(ByteBuffer handle, long millis);
}
