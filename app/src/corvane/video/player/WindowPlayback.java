package corvane.video.player;

import corvane.video.impl.gstreamer.FrameGrabber;
import corvane.video.impl.gstreamer.PlayerListener;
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
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import javax.swing.AbstractAction;
import javax.swing.InputMap;
import javax.swing.JComponent;
import javax.swing.JFileChooser;
import javax.swing.JFrame;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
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

    private WindowPlayback(Options options, List<String> uris, Console console) {
        this.options = options;
        this.console = console;
        this.playlist = new Playlist(uris, options.loop);
        this.overlay = options.overlay;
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
        JPanel content = new JPanel(new BorderLayout());
        content.add(videoHolder, BorderLayout.CENTER);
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
        file.add(openItem);
        file.addSeparator();
        file.add(quitItem);
        bar.add(file);
        return bar;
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
        // What was drawn before the resize stays where the control bar now is until Swing gets
        // round to painting it, which on a busy machine is a visible moment: paint it all now.
        JComponent content = (JComponent) frame.getContentPane();
        content.paintImmediately(0, 0, content.getWidth(), content.getHeight());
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
            s.setLooping(true);
            return;
        }
        queued = next;
        s.setNext(next >= 0 ? playlist.uri(next) : null);
    }

    /* The queued item took over in the same player. */
    private void changed(Session s, String uri) {
        if (s != session || queued < 0 || !playlist.uri(queued).equals(uri)) {
            return;
        }
        controls.setMessage(null);
        showItem(queued);
        if (overlay) {
            probeSize(uri);
        }
        queueNext(s);
    }

    private void playItem(int index) {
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
        s.useAudio(new CountingAudioSink());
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
        });
        s.setVolume(volume);
        s.setMuted(muted);
        if (rate != 1.0) {
            s.setRate(rate);
        }
        if (!s.begin(true)) {
            failed(s, s.error());
            return;
        }
        queueNext(s);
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

    private static String displayName(String uri) {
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
        String uri = playlist.uri(failedIndex);
        Main.fail(console, uri, message);
        closeSession();
        int next = playlist.after(failedIndex);
        String text = "Cannot play " + displayName(uri) + ": " + message;
        if (next >= 0 && next != failedIndex) {
            playItem(next);
        } else {
            playlist.select(failedIndex);
        }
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
        }
    }

    private void chooseFiles() {
        JFileChooser chooser = new JFileChooser() {
            private static final long serialVersionUID = 1L;

            @Override
            protected javax.swing.JDialog createDialog(Component parent) {
                javax.swing.JDialog dialog = super.createDialog(parent);
                // Said once the dialog has the keyboard, for a program that types into it.
                dialog.addWindowFocusListener(new WindowAdapter() {
                    @Override
                    public void windowGainedFocus(WindowEvent e) {
                        console.line("window: file chooser open");
                    }
                });
                return dialog;
            }
        };
        chooser.setMultiSelectionEnabled(true);
        if (chooser.showOpenDialog(frame) == JFileChooser.APPROVE_OPTION) {
            List<String> uris = new ArrayList<>();
            for (File f : chooser.getSelectedFiles()) {
                uris.add(MediaUris.toFileUri(f.toPath()));
            }
            add(uris, true);
        }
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
            List<String> uris = new ArrayList<>();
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
            add(uris, false);
            return !uris.isEmpty();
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
        } else {
            s.pause();
            console.line("key: pause at " + Time.format(s.position()));
        }
        tick();
    }

    @Override
    public void seek(long nanos, boolean exact) {
        Session s = live();
        if (s != null) {
            s.seek(nanos, exact);
            console.line("seek: to " + Time.format(nanos) + (exact ? "" : " (dragging)"));
        }
    }

    private void seekBy(long delta) {
        Session s = live();
        if (s == null) {
            return;
        }
        long position = s.position();
        if (position < 0) {
            return;
        }
        long target = Math.max(0, position + delta);
        long duration = s.duration();
        if (duration > 0) {
            target = Math.min(target, duration);
        }
        s.seek(target, true);
        console.line("key: seek to " + Time.format(target));
    }

    private void step() {
        Session s = live();
        if (s != null) {
            s.stepForward();
            console.line("key: step");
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
        tick();
    }

    private void rewind() {
        Session s = live();
        if (s != null) {
            s.rewind();
            console.line("key: rewind");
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
        console.line("window: full screen " + (on ? "on" : "off"));
    }

    private void pointerMoved() {
        if (fullScreen) {
            if (!controls.isVisible()) {
                controls.setVisible(true);
                frame.validate();
                console.line("window: controls shown");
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
        bind(root, keys, KeyEvent.VK_LEFT, 0, "back", () -> seekBy(-SEEK_STEP));
        bind(root, keys, KeyEvent.VK_RIGHT, 0, "forward", () -> seekBy(SEEK_STEP));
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

    private void shutDown() {
        if (ticker != null) {
            ticker.stop();
        }
        if (hideControls != null) {
            hideControls.stop();
        }
        // The player first: the X video sink must not draw into a window that is gone.
        closeSession();
        if (frame != null) {
            frame.dispose();
        }
        Toolkit.getDefaultToolkit().sync();
    }
}
