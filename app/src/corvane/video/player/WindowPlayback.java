package corvane.video.player;

import corvane.video.impl.gstreamer.FrameGrabber;
import corvane.video.impl.gstreamer.Metadata;
import corvane.video.impl.gstreamer.PlayerListener;
import corvane.video.impl.gstreamer.TrackInfo;
import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.BorderLayout;
import java.awt.Canvas;
import java.awt.Color;
import java.awt.Component;
import java.awt.Dimension;
import java.awt.GraphicsDevice;
import java.awt.GraphicsEnvironment;
import java.awt.Insets;
import java.awt.Rectangle;
import java.awt.Toolkit;
import java.awt.datatransfer.DataFlavor;
import java.awt.datatransfer.Transferable;
import java.awt.event.ActionEvent;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.awt.image.BufferedImage;
import java.io.File;
import java.lang.reflect.InvocationTargetException;
import java.net.URI;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import javax.swing.AbstractAction;
import javax.swing.InputMap;
import javax.swing.JComponent;
import javax.swing.JFileChooser;
import javax.swing.JFrame;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JCheckBoxMenuItem;
import javax.swing.JLabel;
import javax.swing.JMenuItem;
import javax.swing.JRadioButtonMenuItem;
import javax.swing.JWindow;
import javax.swing.event.MenuEvent;
import javax.swing.event.MenuListener;
import javax.swing.JOptionPane;
import javax.swing.JPanel;
import javax.swing.KeyStroke;
import javax.swing.SwingUtilities;
import javax.swing.Timer;
import javax.swing.TransferHandler;
import tev.media.NativeMediaSystemException;

/**
 * Plays a playlist in a Swing window: the picture sized to the video and following the
 * window, a control bar, full screen, keys, File > Open and dropped files. Everything here
 * runs on the event dispatch thread except {@link #run}, which waits for the window to quit,
 * and the frame callbacks, which only hand frames to the {@link VideoPanel}.
 */
final class WindowPlayback implements ControlBar.Actions {
    private static final long SEEK_STEP = TimeUnit.SECONDS.toNanos(5);
    /* In full screen the control bar hides after the pointer has rested this long. */
    private static final int HIDE_CONTROLS_MS = 2500;
    /* How close to the end of an item an error is taken for the queued item's. */
    /* How long the overlay window's size probe may take to decode the first frame. */
    private static final long PROBE_TIMEOUT_MS = 10_000;
    private static final long QUEUED_FAILS_NANOS = TimeUnit.MILLISECONDS.toNanos(3000);
    /* How long a message over the picture stays. */
    private static final int OSD_MS = 1200;
    /* After the A-B loop seeks back to A, the position is not looked at for this long. */
    private static final long AB_SETTLE_NANOS = TimeUnit.MILLISECONDS.toNanos(400);

    private final Options options;
    private final Console console;
    private final Playlist playlist;
    private final DropFiles drop = new DropFiles();
    private final PaintTimes paintTimes = PaintTimes.fromProperty();
    private final CountDownLatch quit = new CountDownLatch(1);
    private JFrame frame;
    private JPanel videoHolder;
    private VideoPanel panel;
    private Canvas canvas;
    private ControlBar controls;
    private Timer ticker;
    private Timer hideControls;
    private boolean overlay;
    private boolean fullScreen;
    private Rectangle windowedBounds;
    private Session session;
    private VideoFormat sizedFor;
    private boolean failures;
    /* The playlist item queued in the player to follow the current one, or -1. */
    private int queued = -1;
    /* Kept across playlist items: each item gets a player of its own. */
    private double volume = 1.0;
    private boolean muted;
    private double rate = 1.0;
    private boolean subtitlesOn = true;
    /* External subtitle files (URIs) by the playlist item they go with. */
    private final Map<String, String> subtitleFor = new HashMap<>();
    private final Remembered remembered;
    /* The URI of the item queued to follow, or null. */
    private String queuedUri;
    private PlaylistPanel playlistPanel;
    private JMenu recentMenu;
    private Timer osdTimer;
    /* Messages and media information over the picture in overlay output (the X video sink
       paints the canvas, so nothing can be drawn on it). */
    private TextWindow textWindow;
    private String osdText;
    private List<TrackInfo> tracks = List.of();
    private boolean infoShown;
    private String[] infoLines;
    private String lastHover;
    /* The A-B loop's ends, -1 when not set. */
    private long loopA = -1;
    private long loopB = -1;
    private long loopSeekedAt;
    private Timer loopTimer;
    /*
     * Track and subtitle switches are made from here, not from the event dispatch thread: a
     * subtitle switch makes the player read the media again, which can wait on GStreamer's
     * streaming threads (a text overlay holding a subtitle far ahead of the picture has been
     * seen to keep it waiting for good), and the window must stay usable meanwhile.
     */
    private final java.util.concurrent.ExecutorService trackSwitcher =
            java.util.concurrent.Executors.newSingleThreadExecutor(r -> {
                Thread t = new Thread(r, "jnm-play-tracks");
                t.setDaemon(true);
                return t;
            });

    private WindowPlayback(Options options, List<String> uris, Console console) {
        this.options = options;
        this.console = console;
        this.playlist = new Playlist(uris, options.loop);
        this.overlay = options.overlay;
        this.remembered = new Remembered(UserDirs.config(), !options.noResume, console);
        if (options.sub != null && !uris.isEmpty()) {
            subtitleFor.put(uris.get(0), MediaUris.toUri(options.sub));
        }
    }

    /** Plays until the playlist ends or the window is closed; returns the exit status. */
    static int run(Options options, List<String> uris, Console console)
            throws InterruptedException, InvocationTargetException {
        WindowPlayback w = new WindowPlayback(options, uris, console);
        try {
            SwingUtilities.invokeAndWait(w::open);
        } catch (InvocationTargetException e) {
            Throwable cause = e.getCause();
            if (cause instanceof java.awt.AWTError || cause instanceof java.awt.HeadlessException) {
                console.message("jnm-play: no display: use --headless");
                return 2;
            }
            throw e;
        }
        w.quit.await();
        SwingUtilities.invokeAndWait(w::shutDown);
        if (w.paintTimes != null) {
            System.err.print(w.paintTimes.report());
        }
        return w.failures ? 1 : 0;
    }

    /* ---- building the window ---- */

    private void open() {
        console.line("window: look and feel " + Desktop.useSystemLook());
        frame = new JFrame("jnm-play");
        frame.setDefaultCloseOperation(JFrame.DO_NOTHING_ON_CLOSE);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                quit.countDown();
            }
        });
        controls = new ControlBar(this, Options.keys(""));
        videoHolder = new JPanel(new BorderLayout());
        videoHolder.setBackground(Color.BLACK);
        if (overlay) {
            useCanvas();
        } else {
            usePanel();
        }
        playlistPanel = new PlaylistPanel(playlist, this::jumpTo, this::removeItem);
        playlistPanel.setVisible(false);
        JPanel content = new JPanel(new BorderLayout());
        content.add(videoHolder, BorderLayout.CENTER);
        content.add(playlistPanel, BorderLayout.EAST);
        content.add(controls, BorderLayout.SOUTH);
        frame.setContentPane(content);
        frame.setJMenuBar(menus());
        frame.setTransferHandler(drop);
        bindKeys(frame.getRootPane());
        frame.pack();
        frame.setLocationByPlatform(true);
        frame.setVisible(true);
        ticker = new Timer(200, e -> tick());
        ticker.start();
        hideControls = new Timer(HIDE_CONTROLS_MS, e -> {
            if (fullScreen && controls.isVisible()) {
                controls.setVisible(false);
                frame.validate();
                console.line("window: controls hidden");
            }
        });
        hideControls.setRepeats(false);
        osdTimer = new Timer(OSD_MS, e -> {
            osdText = null;
            showText();
            console.line("osd: hidden");
        });
        osdTimer.setRepeats(false);
        loopTimer = new Timer(30, e -> checkLoop());
        if (playlist.size() > 0) {
            playItem(0);
        } else {
            controls.setMessage("Open a file (File > Open, ctrl+O) or drop one onto the window.");
            controls.setPlaylist(-1, 0);
        }
    }

    private void usePanel() {
        panel = new VideoPanel(paintTimes);
        panel.onFormat(f -> SwingUtilities.invokeLater(() -> sizeToVideo(f)));
        watchPointer(panel);
        setVideoComponent(panel);
    }

    private void useCanvas() {
        // Paints nothing itself, so that a paused picture from the X video sink stays.
        canvas = new Canvas() {
            private static final long serialVersionUID = 1L;

            @Override
            public void update(java.awt.Graphics g) {}

            @Override
            public void paint(java.awt.Graphics g) {}
        };
        canvas.setBackground(Color.BLACK);
        canvas.setPreferredSize(new Dimension(640, 360));
        canvas.setFocusable(false);
        watchPointer(canvas);
        setVideoComponent(canvas);
    }

    private void setVideoComponent(Component c) {
        videoHolder.removeAll();
        videoHolder.add(c, BorderLayout.CENTER);
        videoHolder.revalidate();
    }

    private void watchPointer(Component c) {
        MouseAdapter pointer = ControlBar.pointerWatcher(this::pointerMoved);
        c.addMouseMotionListener(pointer);
        c.addMouseListener(new MouseAdapter() {
            @Override
            public void mouseClicked(MouseEvent e) {
                if (e.getClickCount() == 2 && SwingUtilities.isLeftMouseButton(e)) {
                    toggleFullScreen();
                }
            }
        });
        c.addMouseWheelListener(e -> {
            if (e.getWheelRotation() != 0) {
                setVolume(Math.round((volume - e.getWheelRotation() * 0.05) * 20) / 20.0);
                console.line(String.format("wheel: volume %d%%", Math.round(volume * 100)));
                osdVolume();
            }
        });
    }

    private JMenuBar menus() {
        JMenuBar bar = new JMenuBar();
        JMenu file = new JMenu("File");
        file.setMnemonic(KeyEvent.VK_F);
        JMenuItem openItem = new JMenuItem("Open...");
        openItem.setAccelerator(KeyStroke.getKeyStroke(KeyEvent.VK_O, InputEvent.CTRL_DOWN_MASK));
        openItem.addActionListener(e -> chooseFiles());
        JMenuItem quitItem = new JMenuItem("Quit");
        quitItem.addActionListener(e -> quit.countDown());
        recentMenu = new JMenu("Open Recent");
        recentMenu.setMnemonic(KeyEvent.VK_R);
        JMenuItem subsItem = new JMenuItem("Load Subtitles...");
        subsItem.setMnemonic(KeyEvent.VK_S);
        subsItem.addActionListener(e -> chooseSubtitles());
        JMenuItem shotItem = new JMenuItem("Screenshot (s)");
        shotItem.addActionListener(e -> screenshot());
        file.add(openItem);
        file.add(recentMenu);
        file.add(subsItem);
        file.add(shotItem);
        file.addSeparator();
        file.add(quitItem);
        file.addMenuListener(onOpen(this::fillRecent));
        bar.add(file);

        JMenu view = new JMenu("View");
        view.setMnemonic(KeyEvent.VK_V);
        JMenuItem listItem = new JMenuItem("Playlist (F8)");
        listItem.addActionListener(e -> togglePlaylist());
        JMenuItem infoItem = new JMenuItem("Media Information (i)");
        infoItem.setMnemonic(KeyEvent.VK_I);
        infoItem.addActionListener(e -> toggleInfo());
        JMenuItem fullItem = new JMenuItem("Full Screen (f)");
        fullItem.addActionListener(e -> toggleFullScreen());
        view.add(listItem);
        view.add(infoItem);
        view.add(fullItem);
        bar.add(view);

        JMenu trackMenu = new JMenu("Tracks");
        trackMenu.setMnemonic(KeyEvent.VK_T);
        trackMenu.addMenuListener(onOpen(() -> fillTracks(trackMenu)));
        bar.add(trackMenu);
        fillRecent();
        return bar;
    }

    private static MenuListener onOpen(Runnable r) {
        return new MenuListener() {
            @Override
            public void menuSelected(MenuEvent e) {
                r.run();
            }

            @Override
            public void menuDeselected(MenuEvent e) {}

            @Override
            public void menuCanceled(MenuEvent e) {}
        };
    }

    /* File > Open Recent: the media played last, most recent first, numbered for the keyboard. */
    private void fillRecent() {
        recentMenu.removeAll();
        List<String> recent = remembered.recent();
        for (int i = 0; i < recent.size(); i++) {
            String uri = recent.get(i);
            JMenuItem item = new JMenuItem((i + 1) % 10 + " " + displayName(uri));
            if (i < 10) {
                item.setMnemonic(KeyEvent.VK_0 + (i + 1) % 10);
            }
            item.setToolTipText(uri);
            item.addActionListener(e -> {
                console.line("recent: " + uri);
                add(List.of(uri), true);
            });
            recentMenu.add(item);
        }
        if (recent.isEmpty()) {
            JMenuItem none = new JMenuItem("(nothing yet)");
            none.setEnabled(false);
            recentMenu.add(none);
        }
    }

    /* The Tracks menu: audio and subtitle tracks of the media playing, the selected ones ticked. */
    private void fillTracks(JMenu menu) {
        menu.removeAll();
        List<TrackInfo> audio = ofType(TrackInfo.Type.AUDIO);
        List<TrackInfo> subs = ofType(TrackInfo.Type.SUBTITLE);
        JMenuItem audioTitle = new JMenuItem(audio.isEmpty() ? "No audio tracks" : "Audio (a)");
        audioTitle.setEnabled(false);
        menu.add(audioTitle);
        for (int i = 0; i < audio.size(); i++) {
            TrackInfo t = audio.get(i);
            JRadioButtonMenuItem item = new JRadioButtonMenuItem((i + 1) + ". " + describe(t), t.selected());
            item.addActionListener(e -> selectAudio(t));
            menu.add(item);
        }
        menu.addSeparator();
        JMenuItem subsTitle = new JMenuItem(subs.isEmpty() ? "No subtitle tracks" : "Subtitles (j, v)");
        subsTitle.setEnabled(false);
        menu.add(subsTitle);
        if (!subs.isEmpty()) {
            JRadioButtonMenuItem off = new JRadioButtonMenuItem("Off", !subtitlesOn);
            off.addActionListener(e -> selectSubtitles(null));
            menu.add(off);
        }
        for (int i = 0; i < subs.size(); i++) {
            TrackInfo t = subs.get(i);
            JRadioButtonMenuItem item = new JRadioButtonMenuItem((i + 1) + ". " + describe(t),
                    subtitlesOn && t.selected());
            item.addActionListener(e -> selectSubtitles(t));
            menu.add(item);
        }
        JCheckBoxMenuItem shown = new JCheckBoxMenuItem("Show Subtitles (v)", subtitlesOn);
        shown.addActionListener(e -> toggleSubtitles());
        menu.add(shown);
        JMenuItem load = new JMenuItem("Load Subtitle File...");
        load.addActionListener(e -> chooseSubtitles());
        menu.add(load);
    }

    /** The window at the video's display size, shrunk to fit the screen, keeping its aspect. */
    private void sizeToVideo(VideoFormat f) {
        if (f.equals(sizedFor) || quit.getCount() == 0) {
            return;
        }
        sizedFor = f;
        if (fullScreen || (frame.getExtendedState() & JFrame.MAXIMIZED_BOTH) != 0) {
            return;
        }
        int w = f.displayWidth();
        int h = f.height();
        Rectangle screen = GraphicsEnvironment.getLocalGraphicsEnvironment().getMaximumWindowBounds();
        Insets insets = frame.getInsets();
        int chrome = frame.getHeight() - videoHolder.getHeight();
        int availableW = screen.width - insets.left - insets.right;
        int availableH = screen.height - chrome;
        double scale = Math.min(1.0, Math.min((double) availableW / w, (double) availableH / h));
        Dimension video = new Dimension((int) Math.floor(w * scale), (int) Math.floor(h * scale));
        videoHolder.setPreferredSize(video);
        frame.pack();
        // pack() may widen the window for the control bar; the picture then gets side bars.
        Rectangle b = frame.getBounds();
        int x = Math.max(screen.x, Math.min(b.x, screen.x + screen.width - b.width));
        int y = Math.max(screen.y, Math.min(b.y, screen.y + screen.height - b.height));
        frame.setLocation(x, y);
        videoHolder.setPreferredSize(null);
        paintNow();
        java.awt.Point bar = controls.seekBar.getLocationOnScreen();
        console.line("window: video area " + videoHolder.getWidth() + "x" + videoHolder.getHeight() + " for "
                + f.width() + "x" + f.height() + " (pixel aspect " + f.parNumerator() + "/" + f.parDenominator()
                + "), seek bar at " + bar.x + "," + bar.y + " " + controls.seekBar.getWidth() + "x"
                + controls.seekBar.getHeight());
    }

    /* ---- the playlist ---- */

    /* Title, controls and the "item:" line for the playlist item now playing. */
    private void showItem(int index) {
        playlist.select(index);
        controls.setPlaylist(index, playlist.size());
        controls.reset();
        String uri = playlist.uri(index);
        frame.setTitle("jnm-play: " + displayName(uri)
                + (playlist.size() > 1 ? " (" + (index + 1) + "/" + playlist.size() + ")" : ""));
        console.line("item: " + (index + 1) + "/" + playlist.size() + " " + uri);
        remembered.played(uri);
        tracks = List.of();
        controls.showTracks(-1, 0, -1, 0);
        clearLoop();
        playlistPanel.refresh();
    }

    /*
     * Queues the item after the current one in the player, so that it follows without a gap;
     * a playlist of one item with --loop loops the player instead.
     */
    private void queueNext(Session s) {
        int current = playlist.current();
        int next = playlist.after(current);
        if (next == current) {
            queued = -1;
            queuedUri = null;
            s.setLooping(true);
            return;
        }
        queued = next;
        queuedUri = next >= 0 ? playlist.uri(next) : null;
        s.setNext(queuedUri);
    }

    /* The queued item took over in the same player. */
    private void changed(Session s, String uri) {
        if (s != session || queued < 0 || !playlist.uri(queued).equals(uri)) {
            return;
        }
        controls.setMessage(null);
        // The item before played to its end: it starts from the beginning next time.
        if (playlist.current() >= 0) {
            remembered.left(playlist.uri(playlist.current()), -1, -1);
        }
        showItem(queued);
        if (overlay) {
            probeSize(uri);
        }
        queueNext(s);
    }

    private void playItem(int index) {
        playItem(index, -1, true);
    }

    /*
     * Plays the item at {@code index}, from {@code startAt} when that is 0 or more, else from
     * where it was left (when resuming is on); {@code play} false prerolls it paused.
     */
    private void playItem(int index, long startAt, boolean play) {
        leaveSession();
        closeSession();
        showItem(index);
        String uri = playlist.uri(index);
        Session s = new Session(uri, console);
        session = s;
        sizedFor = null;
        if (overlay) {
            s.useOverlay(canvas);
            probeSize(uri);
        } else {
            panel.clear();
            s.useDirectFrames(panel::frame);
        }
        CountingAudioSink sink = new CountingAudioSink();
        if (Boolean.getBoolean("jnm.play.tones")) {
            sink.reportTones(console);
        }
        s.useAudio(sink);
        s.addListener(new PlayerListener() {
            @Override
            public void endOfStream() {
                SwingUtilities.invokeLater(() -> ended(s));
            }

            @Override
            public void error(String message) {
                SwingUtilities.invokeLater(() -> failed(s, message));
            }

            @Override
            public void mediaChanged(String changedTo) {
                SwingUtilities.invokeLater(() -> changed(s, changedTo));
            }

            @Override
            public void tracksChanged(List<TrackInfo> list) {
                SwingUtilities.invokeLater(() -> showTracks(s, list));
            }
        });
        s.setVolume(volume);
        s.setMuted(muted);
        if (rate != 1.0) {
            s.setRate(rate);
        }
        String sub = subtitleFor.get(uri);
        if (sub != null) {
            s.useSubtitleFile(sub);
        }
        s.setSubtitlesEnabled(subtitlesOn);
        long resumeAt = startAt >= 0 ? startAt : remembered.resumePosition(uri);
        if (resumeAt > 0) {
            s.startAt(resumeAt);
        }
        if (!s.begin(play)) {
            failed(s, s.error());
            return;
        }
        if (resumeAt > 0) {
            if (startAt < 0) {
                console.line("resume: " + uri + " at " + Time.format(resumeAt));
                osd("Resumed at " + Time.clock(resumeAt, resumeAt));
            }
        }
        queueNext(s);
    }

    /* Remembers where the item playing was left, or that it was played to its end. */
    private void leaveSession() {
        Session s = session;
        if (s == null || s.error() != null) {
            return;
        }
        if (s.reachedEnd()) {
            remembered.left(s.uri(), -1, -1);
        } else {
            remembered.left(s.uri(), s.position(), s.duration());
        }
    }

    /*
     * The X video sink hands no frames to Java, so the overlay window learns the picture's size
     * from the first frame of a frame grabber (decoded on a thread of its own, with no audio and
     * not in real time). The grabbed frame is in square pixels: its size is the display size.
     */
    private void probeSize(String uri) {
        Thread t = new Thread(() -> {
            BufferedImage first;
            try (FrameGrabber grabber = new FrameGrabber(uri, PROBE_TIMEOUT_MS)) {
                first = grabber.grab(0);
            } catch (NativeMediaSystemException | RuntimeException e) {
                return; // the player reports what is wrong with the media
            }
            VideoFormat f = new VideoFormat(first.getWidth(), first.getHeight(), 1, 1);
            SwingUtilities.invokeLater(() -> {
                if (session != null && session.uri().equals(uri)) {
                    sizeToVideo(f);
                }
            });
        }, "jnm-play-size-probe");
        t.setDaemon(true);
        t.start();
    }

    static String displayName(String uri) {
        Path file = MediaUris.localFile(uri);
        return file != null && file.getFileName() != null ? file.getFileName().toString() : uri;
    }

    private void ended(Session s) {
        if (s != session) {
            return;
        }
        int next = playlist.after(playlist.current());
        if (next >= 0) {
            controls.setMessage(null);
            playItem(next);
        } else {
            quit.countDown();
        }
    }

    private void failed(Session s, String message) {
        if (s != session || s.isDone() && s.error() != null && !s.error().equals(message)) {
            return; // a later message of the same failure, or an item already left
        }
        if (overlay && !s.hasStarted() && message != null && message.contains("Xv")) {
            // No XVideo adaptor on this display: paint frames instead, and say so once.
            console.message("jnm-play: no XVideo output on this display (" + message + "); painting frames instead");
            overlay = false;
            closeSession();
            usePanel();
            controls.setMessage("No XVideo output on this display: painting frames instead.");
            playItem(playlist.current());
            return;
        }
        failures = true;
        // The player prepares a queued item while the current one plays out its last second
        // or so; an error then is the queued item's (the message does not say which).
        int failedIndex = playlist.current();
        long duration = s.duration();
        long position = s.position();
        if (queued >= 0 && duration > 0 && position >= 0 && duration - position < QUEUED_FAILS_NANOS) {
            failedIndex = queued;
        }
        queued = -1;
        queuedUri = null;
        String uri = playlist.uri(failedIndex);
        playlist.markBroken(uri);
        Main.fail(console, uri, message);
        closeSession();
        int next = playlist.after(failedIndex);
        String text = "Cannot play " + displayName(uri) + ": " + message;
        if (next >= 0 && next != failedIndex) {
            playItem(next);
        } else {
            playlist.select(failedIndex);
        }
        playlistPanel.refresh();
        controls.setMessage(text);
    }

    private void closeSession() {
        Session s = session;
        session = null;
        if (s != null) {
            s.close();
        }
    }

    /** Adds to the playlist; plays the first added at once when {@code now} or when nothing plays. */
    private void add(List<String> uris, boolean now) {
        if (uris.isEmpty()) {
            return;
        }
        int first = playlist.add(uris);
        console.line("added: " + uris.size() + " item" + (uris.size() == 1 ? "" : "s"));
        if (now || session == null || session.isDone()) {
            controls.setMessage(null);
            playItem(first);
        } else {
            controls.setPlaylist(playlist.current(), playlist.size());
            if (queued < 0) {
                queueNext(session); // the current item was the last: the new one follows it
            }
            playlistPanel.refresh();
        }
    }

    /*
     * Asks for the keyboard again once a dialog has gone: without a window manager nothing
     * gives it back to the window, whose keys would then go nowhere.
     */
    private void refocus() {
        frame.toFront();
        frame.requestFocus();
    }

    /* The folder of the item playing, for the open dialogs. */
    private File currentFolder() {
        int current = playlist.current();
        Path file = current >= 0 ? MediaUris.localFile(playlist.uri(current)) : null;
        return file != null && file.getParent() != null ? file.getParent().toFile() : null;
    }

    private void chooseFiles() {
        JFileChooser chooser = Desktop.mediaChooser(currentFolder(), () -> console.line("window: file chooser open"));
        File[] listed = chooser.getCurrentDirectory().listFiles();
        StringBuilder shown = new StringBuilder();
        if (listed != null) {
            Arrays.sort(listed);
            for (File f : listed) {
                if (f.isFile() && chooser.accept(f)) {
                    shown.append(' ').append(f.getName());
                }
            }
        }
        console.line("open dialog: " + chooser.getFileFilter().getDescription() + " in "
                + chooser.getCurrentDirectory() + ":" + shown);
        int answer = chooser.showOpenDialog(frame);
        refocus();
        console.line("open dialog: closed");
        if (answer == JFileChooser.APPROVE_OPTION) {
            List<String> uris = new ArrayList<>();
            List<String> subs = new ArrayList<>();
            for (File f : chooser.getSelectedFiles()) {
                (Desktop.isSubtitle(f.getName()) ? subs : uris).add(MediaUris.toFileUri(f.toPath()));
            }
            add(uris, true);
            if (!subs.isEmpty()) {
                loadSubtitles(subs.get(0));
            }
        }
    }

    private void chooseSubtitles() {
        JFileChooser chooser = Desktop.subtitleChooser(currentFolder());
        int answer = chooser.showOpenDialog(frame);
        refocus();
        if (answer == JFileChooser.APPROVE_OPTION) {
            loadSubtitles(MediaUris.toFileUri(chooser.getSelectedFile().toPath()));
        }
    }

    /*
     * Shows the subtitle file {@code subUri} with the item playing. The library takes a
     * subtitle file only before a media is opened, so the item is opened again with it, at
     * the position it had, paused or playing as it was.
     */
    private void loadSubtitles(String subUri) {
        Session s = live();
        int index = playlist.current();
        if (s == null || index < 0) {
            controls.setMessage("Play a media first, then add subtitles to it.");
            return;
        }
        long at = s.position();
        boolean play = !s.isPaused();
        String uri = playlist.uri(index);
        subtitleFor.put(uri, subUri);
        subtitlesOn = true;
        console.line("subtitles: " + subUri + " for " + uri + " from " + Time.format(Math.max(0, at)));
        playItem(index, Math.max(0, at), play);
        osd("Subtitles: " + displayName(subUri));
    }

    /**
     * Files dropped onto the window, or pasted with ctrl+V, join the playlist: file lists, URI
     * lists, or text of one address or file path per line.
     */
    private final class DropFiles extends TransferHandler {
        private static final long serialVersionUID = 1L;
        private final DataFlavor uriList = uriListFlavor();

        private DataFlavor uriListFlavor() {
            try {
                return new DataFlavor("text/uri-list;class=java.lang.String");
            } catch (ClassNotFoundException e) {
                throw new IllegalStateException(e);
            }
        }

        /* The non-blank lines of a text flavour's data, trimmed. */
        private List<String> lines(Object text) {
            List<String> lines = new ArrayList<>();
            for (String line : ((String) text).split("\r?\n")) {
                line = line.trim();
                if (!line.isEmpty()) {
                    lines.add(line);
                }
            }
            return lines;
        }

        @Override
        public boolean canImport(TransferSupport support) {
            return support.isDataFlavorSupported(DataFlavor.javaFileListFlavor)
                    || support.isDataFlavorSupported(uriList) || support.isDataFlavorSupported(DataFlavor.stringFlavor);
        }

        @Override
        public boolean importData(TransferSupport support) {
            List<String> dropped = new ArrayList<>();
            List<String> uris = dropped;
            try {
                Transferable t = support.getTransferable();
                if (t.isDataFlavorSupported(DataFlavor.javaFileListFlavor)) {
                    for (Object o : (List<?>) t.getTransferData(DataFlavor.javaFileListFlavor)) {
                        uris.add(MediaUris.toFileUri(((File) o).toPath()));
                    }
                } else if (t.isDataFlavorSupported(uriList)) {
                    for (String line : lines(t.getTransferData(uriList))) {
                        if (!line.startsWith("#")) {
                            uris.add(URI.create(line).toASCIIString());
                        }
                    }
                } else {
                    for (String line : lines(t.getTransferData(DataFlavor.stringFlavor))) {
                        uris.add(MediaUris.toUri(line));
                    }
                }
            } catch (java.awt.datatransfer.UnsupportedFlavorException | java.io.IOException
                    | IllegalArgumentException e) {
                controls.setMessage("Could not take the dropped items: " + e.getMessage());
                return false;
            }
            // Subtitle files go with the item playing rather than into the playlist.
            List<String> media = new ArrayList<>();
            String subs = null;
            for (String u : dropped) {
                Path f = MediaUris.localFile(u);
                if (f != null && f.getFileName() != null && Desktop.isSubtitle(f.getFileName().toString())) {
                    subs = subs == null ? u : subs;
                } else {
                    media.add(u);
                }
            }
            add(media, false);
            if (subs != null) {
                loadSubtitles(subs);
            }
            return !dropped.isEmpty();
        }
    }

    /* ---- controls ---- */

    private void tick() {
        Session s = session;
        if (s == null || s.isDone() && s.error() != null) {
            return;
        }
        controls.show(s.position(), s.duration(), s.isPaused(), s.rate());
        controls.showVolume(volume, muted);
        if (infoShown) {
            refreshInfo(false);
        }
    }

    private Session live() {
        Session s = session;
        return s == null || s.isDone() ? null : s;
    }

    @Override
    public void togglePause() {
        Session s = live();
        if (s == null) {
            return;
        }
        if (s.isPaused()) {
            s.play();
            console.line("key: resume");
            osd("Play");
        } else {
            s.pause();
            console.line("key: pause at " + Time.format(s.position()));
            osd("Pause");
        }
        tick();
    }

    @Override
    public void seek(long nanos, boolean exact) {
        Session s = live();
        if (s != null) {
            s.seek(nanos, exact);
            console.line("seek: to " + Time.format(nanos) + (exact ? "" : " (dragging)"));
            if (exact) {
                osdSeek(s, nanos);
            }
        }
    }

    @Override
    public void seekBy(long delta) {
        long target = seekFrom(delta);
        if (target >= 0) {
            console.line("wheel: seek to " + Time.format(target));
        }
    }

    private void keySeek(long delta) {
        long target = seekFrom(delta);
        if (target >= 0) {
            console.line("key: seek to " + Time.format(target));
        }
    }

    /* Seeks {@code delta} from the position; returns the target, or -1 when there is nothing to seek. */
    private long seekFrom(long delta) {
        Session s = live();
        if (s == null) {
            return -1;
        }
        long position = s.position();
        if (position < 0) {
            return -1;
        }
        long target = Math.max(0, position + delta);
        long duration = s.duration();
        if (duration > 0) {
            target = Math.min(target, duration);
        }
        s.seek(target, true);
        osdSeek(s, target);
        return target;
    }

    private void osdSeek(Session s, long target) {
        long d = s.duration();
        osd("Seek: " + Time.clock(target, d) + (d > 0 ? " / " + Time.clock(d, d) : ""));
    }

    private void step() {
        Session s = live();
        if (s != null) {
            s.stepForward();
            console.line("key: step");
            osd("Step: next frame");
            tick();
        }
    }

    private void stepBack() {
        Session s = live();
        if (s == null) {
            return;
        }
        if (s.stepBack()) {
            console.line("key: step back");
            osd("Step: frame before");
            tick();
        } else {
            controls.setMessage("No frame to step back to yet.");
        }
    }

    @Override
    public void setVolume(double level) {
        volume = Math.max(0, Math.min(1, level));
        Session s = live();
        if (s != null) {
            s.setVolume(volume);
        }
        controls.showVolume(volume, muted);
    }

    private void changeVolume(double delta) {
        // In steps of 5 %: the slider and the key agree on round figures.
        setVolume(Math.round((volume + delta) * 20) / 20.0);
        console.line(String.format("key: volume %d%%", Math.round(volume * 100)));
        osdVolume();
    }

    private void osdVolume() {
        osd(String.format("Volume: %d%%%s", Math.round(volume * 100), muted ? " (muted)" : ""));
    }

    @Override
    public void toggleMute() {
        muted = !muted;
        Session s = live();
        if (s != null) {
            s.setMuted(muted);
        }
        controls.showVolume(volume, muted);
        console.line("key: " + (muted ? "mute" : "unmute"));
        osd(muted ? "Mute" : String.format("Volume: %d%%", Math.round(volume * 100)));
    }

    /* Speeds offered by [ and ]. */
    private static final double[] RATES = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

    private void changeRate(int direction) {
        int i = 0;
        while (i < RATES.length - 1 && RATES[i] < rate) {
            i++;
        }
        int next = Math.max(0, Math.min(RATES.length - 1, i + direction));
        rate = RATES[next];
        Session s = live();
        if (s != null) {
            s.setRate(rate);
        }
        console.line("key: rate " + ControlBar.rateText(rate));
        osd("Speed: " + ControlBar.rateText(rate) + "\u00d7");
        tick();
    }

    private void rewind() {
        Session s = live();
        if (s != null) {
            s.rewind();
            console.line("key: rewind");
            osd("Start");
        }
    }

    @Override
    public void previous() {
        int before = playlist.before(playlist.current());
        if (before >= 0) {
            controls.setMessage(null);
            playItem(before);
        }
    }

    @Override
    public void next() {
        int after = playlist.after(playlist.current());
        if (after >= 0) {
            controls.setMessage(null);
            playItem(after);
        }
    }

    @Override
    public void toggleFullScreen() {
        setFullScreen(!fullScreen);
    }

    private void setFullScreen(boolean on) {
        if (on == fullScreen) {
            return;
        }
        GraphicsDevice device = frame.getGraphicsConfiguration().getDevice();
        fullScreen = on;
        if (on) {
            windowedBounds = frame.getBounds();
            frame.getJMenuBar().setVisible(false);
            controls.setVisible(false);
            if (device.isFullScreenSupported()) {
                device.setFullScreenWindow(frame);
            }
            // Without a window manager that knows full screen, cover the screen by hand.
            Rectangle screen = device.getDefaultConfiguration().getBounds();
            if (!frame.getBounds().equals(screen)) {
                frame.setBounds(screen);
            }
        } else {
            if (device.getFullScreenWindow() == frame) {
                device.setFullScreenWindow(null);
            }
            frame.getJMenuBar().setVisible(true);
            controls.setVisible(true);
            hideControls.stop();
            if (windowedBounds != null) {
                frame.setBounds(windowedBounds);
            }
        }
        frame.validate();
        console.line("window: full screen " + (on ? "on" : "off") + " (window " + windowBounds() + ")");
    }

    /** The window's bounds on the screen, as the log lines give them: "x,y WxH". */
    private String windowBounds() {
        Rectangle b = frame.getBounds();
        return b.x + "," + b.y + " " + b.width + "x" + b.height;
    }

    /*
     * After a layout change (a resize, the bar shown): what was drawn before stays where the
     * control bar now is until Swing gets round to painting it, which on a busy machine is a
     * visible moment. So it is all painted now.
     */
    private void paintNow() {
        JComponent content = (JComponent) frame.getContentPane();
        content.paintImmediately(0, 0, content.getWidth(), content.getHeight());
    }

    private void pointerMoved() {
        if (fullScreen) {
            if (!controls.isVisible()) {
                controls.setVisible(true);
                frame.validate();
                paintNow();
                java.awt.Point bar = controls.seekBar.getLocationOnScreen();
                console.line("window: controls shown (window " + windowBounds() + ", seek bar at " + bar.x + ","
                        + bar.y + " " + controls.seekBar.getWidth() + "x" + controls.seekBar.getHeight() + ")");
            }
            hideControls.restart();
        }
    }

    @Override
    public void toggleHelp() {
        if (panel != null && !overlay) {
            panel.setHelp(panel.helpShown() ? null : ("Keys\n" + Options.keys("")).split("\n"));
        } else {
            JOptionPane.showMessageDialog(frame, "<html><pre>" + Options.KEYS.replace("<", "&lt;") + "</pre></html>",
                    "jnm-play keys", JOptionPane.INFORMATION_MESSAGE);
        }
    }

    /** What the clipboard holds, as if it had been dropped onto the window. */
    private void paste() {
        Transferable t;
        try {
            t = Toolkit.getDefaultToolkit().getSystemClipboard().getContents(null);
        } catch (IllegalStateException e) {
            t = null; // another program holds the clipboard just now
        }
        TransferHandler.TransferSupport support = t == null ? null
                : new TransferHandler.TransferSupport(frame.getRootPane(), t);
        if (support == null || !drop.canImport(support) || !drop.importData(support)) {
            controls.setMessage("Nothing to paste: copy files, or an address or file path, first.");
        }
    }

    private void bindKeys(JComponent root) {
        InputMap keys = root.getInputMap(JComponent.WHEN_IN_FOCUSED_WINDOW);
        bind(root, keys, KeyEvent.VK_V, InputEvent.CTRL_DOWN_MASK, "paste", this::paste);
        bind(root, keys, KeyEvent.VK_SPACE, 0, "pause", this::togglePause);
        bind(root, keys, KeyEvent.VK_LEFT, 0, "back", () -> keySeek(-SEEK_STEP));
        bind(root, keys, KeyEvent.VK_RIGHT, 0, "forward", () -> keySeek(SEEK_STEP));
        // Key presses only: a typed '.' as well would step twice.
        bind(root, keys, KeyEvent.VK_PERIOD, 0, "step", this::step);
        bind(root, keys, KeyEvent.VK_COMMA, 0, "step back", this::stepBack);
        bind(root, keys, KeyEvent.VK_HOME, 0, "rewind", this::rewind);
        bind(root, keys, KeyEvent.VK_UP, 0, "louder", () -> changeVolume(0.05));
        bind(root, keys, KeyEvent.VK_DOWN, 0, "softer", () -> changeVolume(-0.05));
        bind(root, keys, KeyEvent.VK_M, 0, "mute", this::toggleMute);
        bind(root, keys, KeyEvent.VK_OPEN_BRACKET, 0, "slower", () -> changeRate(-1));
        bind(root, keys, KeyEvent.VK_CLOSE_BRACKET, 0, "faster", () -> changeRate(1));
        bind(root, keys, KeyEvent.VK_N, 0, "next", this::next);
        bind(root, keys, KeyEvent.VK_P, 0, "previous", this::previous);
        bind(root, keys, KeyEvent.VK_F, 0, "fullscreen", this::toggleFullScreen);
        bind(root, keys, KeyEvent.VK_ESCAPE, 0, "leave full screen", () -> setFullScreen(false));
        bind(root, keys, KeyEvent.VK_F1, 0, "help", this::toggleHelp);
        bind(root, keys, KeyEvent.VK_H, 0, "help", this::toggleHelp);
        bind(root, keys, KeyEvent.VK_Q, 0, "quit", quit::countDown);
        bind(root, keys, KeyEvent.VK_A, 0, "audio track", this::cycleAudio);
        bind(root, keys, KeyEvent.VK_J, 0, "subtitle track", this::cycleSubtitles);
        bind(root, keys, KeyEvent.VK_V, 0, "subtitles", this::toggleSubtitles);
        bind(root, keys, KeyEvent.VK_I, 0, "information", this::toggleInfo);
        bind(root, keys, KeyEvent.VK_F8, 0, "playlist", this::togglePlaylist);
        bind(root, keys, KeyEvent.VK_S, 0, "screenshot", this::screenshot);
        bind(root, keys, KeyEvent.VK_L, 0, "a-b loop", this::abLoop);
    }

    private void bind(JComponent root, InputMap keys, int code, int modifiers, String name, Runnable action) {
        keys.put(KeyStroke.getKeyStroke(code, modifiers), name);
        root.getActionMap().put(name, new AbstractAction(name) {
            private static final long serialVersionUID = 1L;

            @Override
            public void actionPerformed(ActionEvent e) {
                action.run();
            }
        });
    }

    /* ---- messages and information over the picture ---- */

    /** A short message over the picture, gone after a moment; "osd: TEXT" in the log. */
    private void osd(String text) {
        osdText = text;
        console.line("osd: " + text);
        showText();
        osdTimer.restart();
    }

    /* The message and the media information: drawn on the picture, or in overlay output in a small window over it. */
    private void showText() {
        if (panel != null && !overlay) {
            panel.setMessage(osdText);
            panel.setInfo(infoShown ? infoLines : null);
            return;
        }
        if (canvas == null || !canvas.isShowing()) {
            return;
        }
        if (textWindow == null) {
            textWindow = new TextWindow(frame);
        }
        textWindow.show(osdText, infoShown ? infoLines : null, canvas);
    }

    /*
     * In overlay output the X video sink owns the canvas's pixels; the text goes into a small
     * window of its own placed over the picture's top left corner.
     */
    private static final class TextWindow extends JWindow {
        private static final long serialVersionUID = 1L;
        private final JLabel label = new JLabel();

        TextWindow(JFrame owner) {
            super(owner);
            label.setOpaque(true);
            label.setBackground(Color.BLACK);
            label.setForeground(Color.WHITE);
            label.setBorder(javax.swing.BorderFactory.createEmptyBorder(6, 10, 6, 10));
            label.setFont(new java.awt.Font(java.awt.Font.MONOSPACED, java.awt.Font.BOLD, 14));
            setContentPane(label);
            setFocusableWindowState(false);
        }

        void show(String message, String[] info, Component over) {
            if (message == null && info == null) {
                setVisible(false);
                return;
            }
            StringBuilder html = new StringBuilder("<html>");
            if (message != null) {
                html.append("<span style='font-size:16pt'>").append(escape(message)).append("</span>");
            }
            if (info != null) {
                for (String line : info) {
                    html.append("<br>").append(escape(line).replace(" ", "&nbsp;"));
                }
            }
            label.setText(html.append("</html>").toString());
            pack();
            java.awt.Point at = over.getLocationOnScreen();
            setLocation(at.x + 12, at.y + 12);
            setVisible(true);
        }

        private static String escape(String s) {
            return s.replace("&", "&amp;").replace("<", "&lt;");
        }
    }

    /** 'i' and View > Media Information: the media's format, codecs, size, rates, duration and tags. */
    private void toggleInfo() {
        infoShown = !infoShown;
        if (infoShown) {
            refreshInfo(true);
        } else {
            showText();
            console.line("info: hidden");
        }
    }

    private void refreshInfo(boolean log) {
        Session s = live();
        if (s == null) {
            infoLines = new String[] {"Nothing is playing."};
        } else {
            CountingAudioSink audio = s.audio();
            String[] lines = MediaInfo.lines(s.uri(), s.metadata(), s.tracks(), panel != null && !overlay
                    ? panel.shownFormat() : null, s.frameNanos(), audio != null ? audio.format() : null, s.duration())
                    .toArray(new String[0]);
            if (Arrays.equals(lines, infoLines) && !log) {
                return;
            }
            infoLines = lines;
        }
        showText();
        if (log) {
            for (String line : infoLines) {
                console.line("info: " + line);
            }
        }
    }

    /* ---- tracks ---- */

    private void showTracks(Session s, List<TrackInfo> list) {
        if (s != session) {
            return;
        }
        tracks = list;
        List<TrackInfo> audio = ofType(TrackInfo.Type.AUDIO);
        List<TrackInfo> subs = ofType(TrackInfo.Type.SUBTITLE);
        int a = selectedIn(audio);
        int t = subtitlesOn ? selectedIn(subs) : -1;
        controls.showTracks(a, audio.size(), t, subs.size());
        String subFile = subtitleFor.get(s.uri());
        if (subFile != null && subs.isEmpty() && !list.isEmpty()) {
            // playbin drops a subtitle file it cannot make out without a word.
            console.message("jnm-play: the subtitle file " + subFile + " could not be read");
            controls.setMessage("Could not read the subtitles in " + displayName(subFile)
                    + " (not a subtitle format GStreamer recognises).");
        }
        console.line("tracks: audio " + (a + 1) + "/" + audio.size() + ", subtitles "
                + (t < 0 ? "off" : String.valueOf(t + 1)) + "/" + subs.size());
    }

    private List<TrackInfo> ofType(TrackInfo.Type type) {
        List<TrackInfo> of = new ArrayList<>();
        for (TrackInfo t : tracks) {
            if (t.type() == type) {
                of.add(t);
            }
        }
        return of;
    }

    private static int selectedIn(List<TrackInfo> list) {
        for (int i = 0; i < list.size(); i++) {
            if (list.get(i).selected()) {
                return i;
            }
        }
        return -1;
    }

    private static String describe(TrackInfo t) {
        String text = t.language().orElse("") + (t.language().isPresent() && t.codec().isPresent() ? ", " : "")
                + t.codec().orElse("");
        return text.isEmpty() ? "track " + (t.index() + 1) : text;
    }

    @Override
    public void cycleAudio() {
        List<TrackInfo> audio = ofType(TrackInfo.Type.AUDIO);
        if (live() == null || audio.size() < 2) {
            osd(audio.isEmpty() ? "Audio: none" : "Audio: 1/1 (the only track)");
            return;
        }
        selectAudio(audio.get((selectedIn(audio) + 1) % audio.size()));
    }

    private void selectAudio(TrackInfo track) {
        Session s = live();
        if (s == null) {
            return;
        }
        List<TrackInfo> audio = ofType(TrackInfo.Type.AUDIO);
        int i = audio.indexOf(track);
        switchTrack(s, () -> s.selectTrack(track));
        console.line("key: audio track " + (i + 1) + "/" + audio.size());
        osd("Audio: " + (i + 1) + "/" + audio.size() + " " + describe(track));
    }

    /** The next subtitle track; after the last, subtitles off; then the first again. */
    @Override
    public void cycleSubtitles() {
        List<TrackInfo> subs = ofType(TrackInfo.Type.SUBTITLE);
        if (live() == null || subs.isEmpty()) {
            osd("Subtitles: none");
            return;
        }
        int current = subtitlesOn ? selectedIn(subs) : -1;
        selectSubtitles(current + 1 < subs.size() ? subs.get(current + 1) : null);
    }

    /* Shows {@code track}, or no subtitles when it is null. */
    private void selectSubtitles(TrackInfo track) {
        Session s = live();
        if (s == null) {
            return;
        }
        List<TrackInfo> subs = ofType(TrackInfo.Type.SUBTITLE);
        if (track == null) {
            subtitlesOn = false;
            switchTrack(s, () -> s.setSubtitlesEnabled(false));
            console.line("key: subtitles off");
            osd("Subtitles: off");
        } else {
            subtitlesOn = true;
            switchTrack(s, () -> {
                s.setSubtitlesEnabled(true);
                s.selectTrack(track);
            });
            int i = subs.indexOf(track);
            console.line("key: subtitle track " + (i + 1) + "/" + subs.size());
            osd("Subtitles: " + (i + 1) + "/" + subs.size() + " " + describe(track));
        }
        showTracks(s, tracks);
    }

    /* Runs a switch on the track thread; a player closed meanwhile (next item, quit) is left alone. */
    private void switchTrack(Session s, Runnable change) {
        trackSwitcher.execute(() -> {
            try {
                change.run();
            } catch (IllegalStateException | IllegalArgumentException e) {
                // closed, or its tracks changed: the switch no longer applies
            }
        });
    }

    private void toggleSubtitles() {
        Session s = live();
        if (s == null) {
            return;
        }
        subtitlesOn = !subtitlesOn;
        boolean on = subtitlesOn;
        switchTrack(s, () -> s.setSubtitlesEnabled(on));
        console.line("key: subtitles " + (subtitlesOn ? "shown" : "hidden"));
        osd("Subtitles: " + (subtitlesOn ? "shown" : "hidden"));
        showTracks(s, tracks);
    }

    /* ---- the playlist panel ---- */

    private void togglePlaylist() {
        boolean on = !playlistPanel.isVisible();
        playlistPanel.refresh();
        playlistPanel.setVisible(on);
        frame.validate();
        if (on) {
            java.awt.Point at = playlistPanel.list.getLocationOnScreen();
            Rectangle row = playlistPanel.list.getCellBounds(0, 0);
            console.line("playlist: shown, " + playlist.size() + " items, list at " + at.x + "," + at.y + " "
                    + playlistPanel.list.getWidth() + "x" + playlistPanel.list.getHeight() + ", rows "
                    + (row != null ? row.height : 0) + " high");
        } else {
            console.line("playlist: hidden");
        }
    }

    private void jumpTo(int index) {
        if (index >= 0 && index < playlist.size()) {
            console.line("playlist: play " + (index + 1));
            controls.setMessage(null);
            playItem(index);
        }
    }

    /* Takes an item out of the playlist; removing the one playing plays the one after it. */
    private void removeItem(int index) {
        if (index < 0 || index >= playlist.size()) {
            return;
        }
        boolean playing = index == playlist.current();
        String uri = playlist.uri(index);
        if (playing) {
            leaveSession();
            closeSession();
        }
        playlist.remove(index);
        console.line("playlist: removed " + (index + 1) + " " + uri);
        if (playing) {
            if (playlist.size() > 0) {
                playItem(Math.min(index, playlist.size() - 1));
            } else {
                queued = -1;
                queuedUri = null;
                controls.reset();
                controls.setPlaylist(-1, 0);
                if (panel != null) {
                    panel.clear();
                }
                frame.setTitle("jnm-play");
            }
        } else {
            int current = playlist.current();
            controls.setPlaylist(current, playlist.size());
            int next = playlist.after(current);
            String nextUri = next >= 0 ? playlist.uri(next) : null;
            Session s = live();
            if (s != null && !Objects.equals(nextUri, queuedUri)) {
                queueNext(s);
            } else {
                queued = next;
            }
            frame.setTitle("jnm-play: " + displayName(playlist.uri(current))
                    + (playlist.size() > 1 ? " (" + (current + 1) + "/" + playlist.size() + ")" : ""));
        }
        playlistPanel.refresh();
    }

    /* ---- screenshot, A-B loop, pointer ---- */

    /**
     * 's': the frame shown, at the video's own resolution, as a PNG in the Pictures folder.
     * Painted frames are copied as they are; in overlay output, where Java has no frames, the
     * frame grabber decodes the frame at the position.
     */
    private void screenshot() {
        Session s = live();
        if (s == null) {
            return;
        }
        long at = Math.max(0, s.position());
        String uri = s.uri();
        BufferedImage shown = panel != null && !overlay ? panel.shownFrame() : null;
        Path dir = UserDirs.pictures();
        String stem = displayName(uri).replaceAll("\\.[A-Za-z0-9]{1,5}$", "").replaceAll("[^\\p{L}\\p{N}._-]+", "_");
        String base = "jnm-play-" + stem + "-" + Time.clock(at, at).replace(':', '-')
                + String.format("-%03d", at / 1_000_000 % 1000);
        Thread t = new Thread(() -> {
            try {
                BufferedImage image = shown != null ? shown : FrameGrabber.grab(uri, at);
                java.nio.file.Files.createDirectories(dir);
                Path file = dir.resolve(base + ".png");
                for (int n = 2; java.nio.file.Files.exists(file); n++) {
                    file = dir.resolve(base + "-" + n + ".png");
                }
                if (!javax.imageio.ImageIO.write(image, "png", file.toFile())) {
                    throw new java.io.IOException("no PNG writer");
                }
                Path written = file;
                SwingUtilities.invokeLater(() -> {
                    console.line("screenshot: " + written + " (" + image.getWidth() + "x" + image.getHeight() + ")");
                    osd("Screenshot: " + written);
                });
            } catch (java.io.IOException | NativeMediaSystemException | RuntimeException e) {
                SwingUtilities.invokeLater(() -> {
                    console.message("jnm-play: cannot write a screenshot to " + dir + ": " + e.getMessage());
                    osd("Screenshot failed: " + e.getMessage());
                });
            }
        }, "jnm-play-screenshot");
        t.start();
    }

    /** 'l': the first press sets A, the second B (playback then jumps back to A at B), the third clears. */
    private void abLoop() {
        Session s = live();
        long p = s == null ? -1 : s.position();
        if (p < 0) {
            return;
        }
        if (loopA < 0) {
            loopA = p;
            console.line("ab-loop: A at " + Time.format(p));
            osd("A-B loop: A at " + Time.clock(p, s.duration()));
        } else if (loopB < 0) {
            loopB = Math.max(p, loopA);
            loopA = Math.min(p, loopA);
            loopSeekedAt = 0;
            loopTimer.start();
            console.line("ab-loop: B at " + Time.format(loopB) + ", from " + Time.format(loopA));
            osd("A-B loop: " + Time.clock(loopA, s.duration()) + " - " + Time.clock(loopB, s.duration()));
        } else {
            clearLoop();
            console.line("ab-loop: off");
            osd("A-B loop: off");
        }
    }

    private void clearLoop() {
        loopA = -1;
        loopB = -1;
        if (loopTimer != null) {
            loopTimer.stop();
        }
    }

    private void checkLoop() {
        Session s = live();
        if (s == null || loopB < 0 || System.nanoTime() - loopSeekedAt < AB_SETTLE_NANOS) {
            return;
        }
        long p = s.position();
        if (p >= loopB) {
            s.seek(loopA, true);
            loopSeekedAt = System.nanoTime();
            console.line("ab-loop: back to A from " + Time.format(p));
        }
    }

    @Override
    public void hovering(String text) {
        if (!Objects.equals(text, lastHover)) {
            lastHover = text;
            console.line("seekbar: " + (text == null ? "hover hidden" : "hover " + text));
        }
    }

    private void shutDown() {
        if (ticker != null) {
            ticker.stop();
        }
        if (hideControls != null) {
            hideControls.stop();
        }
        if (osdTimer != null) {
            osdTimer.stop();
        }
        if (loopTimer != null) {
            loopTimer.stop();
        }
        trackSwitcher.shutdownNow();
        leaveSession();
        // The player first: the X video sink must not draw into a window that is gone.
        closeSession();
        // The windows are left to the end of the process, which follows at once. Under GTK's
        // look and feel GDK's X error handler is the whole process's, and the X errors that
        // AWT's own handler ignores (a property read of a window it has just destroyed) make
        // GDK end the process with status 1.
        Toolkit.getDefaultToolkit().sync();
    }
}
