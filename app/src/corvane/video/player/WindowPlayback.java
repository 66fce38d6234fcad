package corvane.video.player;

import java.awt.BorderLayout;
import java.awt.Canvas;
import java.awt.Color;
import java.awt.Component;
import java.awt.event.ActionEvent;
import java.awt.event.KeyEvent;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.lang.reflect.InvocationTargetException;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import javax.swing.AbstractAction;
import javax.swing.BorderFactory;
import javax.swing.InputMap;
import javax.swing.JComponent;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.KeyStroke;
import javax.swing.SwingUtilities;
import javax.swing.Timer;

/** Plays in a Swing window, with keys for the transport. */
final class WindowPlayback {
    private static final long SEEK_STEP = TimeUnit.SECONDS.toNanos(5);

    private final Options options;
    private final String uri;
    private final Session session;
    private JFrame frame;
    private JLabel status;
    private Timer statusTimer;
    private volatile boolean paused;

    private WindowPlayback(Options options, String uri) {
        this.options = options;
        this.uri = uri;
        this.session = new Session(uri, System.out);
    }

    static int run(Options options, String uri) throws InterruptedException, InvocationTargetException {
        return new WindowPlayback(options, uri).play();
    }

    private int play() throws InterruptedException, InvocationTargetException {
        try {
            Component[] video = new Component[1];
            SwingUtilities.invokeAndWait(() -> video[0] = buildWindow());
            Snapshot snapshot = options.snapshot != null ? new Snapshot(options.at) : null;
            if (options.overlay) {
                session.player.useOverlayOutput(video[0]);
            } else {
                VideoPanel panel = (VideoPanel) video[0];
                session.useFrames((pixels, format) -> {
                    panel.frame(pixels, format);
                    if (snapshot != null) {
                        snapshot.offer(pixels, format, session.player.getPosition(), session.duration());
                    }
                });
            }
            session.useAudio(new CountingAudioSink());
            if (!session.begin()) {
                return 1;
            }
            session.await(Long.MAX_VALUE, TimeUnit.DAYS);
            if (session.error() != null) {
                return Main.fail(uri, session.error());
            }
            if (snapshot != null) {
                return snapshot.writeAndReport(options.snapshot, System.out, "snapshot: ");
            }
            return 0;
        } finally {
            session.close();
            SwingUtilities.invokeAndWait(() -> {
                if (statusTimer != null) {
                    statusTimer.stop();
                }
                if (frame != null) {
                    frame.dispose();
                }
            });
        }
    }

    private Component buildWindow() {
        String name = MediaUris.localFile(uri) != null ? Paths.get(java.net.URI.create(uri)).getFileName().toString() : uri;
        frame = new JFrame("jnm-play: " + name);
        frame.setDefaultCloseOperation(JFrame.DO_NOTHING_ON_CLOSE);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                session.finish();
            }
        });
        Component video;
        if (options.overlay) {
            Canvas canvas = new Canvas();
            canvas.setBackground(Color.BLACK);
            canvas.setPreferredSize(new java.awt.Dimension(640, 360));
            video = canvas;
        } else {
            video = new VideoPanel();
        }
        status = new JLabel(" ");
        status.setBorder(BorderFactory.createEmptyBorder(4, 8, 4, 8));
        JPanel content = new JPanel(new BorderLayout());
        content.add(video, BorderLayout.CENTER);
        content.add(status, BorderLayout.SOUTH);
        frame.setContentPane(content);
        bindKeys(content);
        frame.pack();
        frame.setLocationByPlatform(true);
        frame.setVisible(true);
        statusTimer = new Timer(200, e -> updateStatus());
        statusTimer.start();
        return video;
    }

    private void updateStatus() {
        status.setText(Time.format(session.player.getPosition()) + " / " + Time.format(session.duration())
                + (paused ? "   [paused]" : ""));
    }

    private void bindKeys(JComponent root) {
        InputMap keys = root.getInputMap(JComponent.WHEN_IN_FOCUSED_WINDOW);
        bind(root, keys, KeyStroke.getKeyStroke(KeyEvent.VK_SPACE, 0), "pause", this::togglePause);
        bind(root, keys, KeyStroke.getKeyStroke(KeyEvent.VK_LEFT, 0), "back", () -> seekBy(-SEEK_STEP));
        bind(root, keys, KeyStroke.getKeyStroke(KeyEvent.VK_RIGHT, 0), "forward", () -> seekBy(SEEK_STEP));
        bind(root, keys, KeyStroke.getKeyStroke('.'), "step", this::step);
        bind(root, keys, KeyStroke.getKeyStroke(KeyEvent.VK_PERIOD, 0), "step", this::step);
        bind(root, keys, KeyStroke.getKeyStroke(KeyEvent.VK_HOME, 0), "rewind", this::rewind);
        bind(root, keys, KeyStroke.getKeyStroke(KeyEvent.VK_Q, 0), "quit", session::finish);
    }

    private void bind(JComponent root, InputMap keys, KeyStroke stroke, String name, Runnable action) {
        keys.put(stroke, name);
        root.getActionMap().put(name, new AbstractAction(name) {
            private static final long serialVersionUID = 1L;

            @Override
            public void actionPerformed(ActionEvent e) {
                if (!session.isDone()) {
                    action.run();
                }
            }
        });
    }

    private void togglePause() {
        if (paused) {
            session.player.start();
            paused = false;
            System.out.println("key: resume");
        } else {
            session.player.pause();
            paused = true;
            System.out.println("key: pause at " + Time.format(session.player.getPosition()));
        }
        updateStatus();
    }

    private void seekBy(long delta) {
        long position = session.player.getPosition();
        if (position < 0) {
            return;
        }
        long duration = session.duration();
        long target = Math.max(0, position + delta);
        if (duration > 0) {
            target = Math.min(target, duration);
        }
        session.player.seek(target);
        System.out.println("key: seek to " + Time.format(target));
    }

    private void step() {
        if (paused) {
            session.player.frameStep(1);
            System.out.println("key: step");
        }
    }

    private void rewind() {
        session.player.rewind();
        System.out.println("key: rewind");
    }
}
