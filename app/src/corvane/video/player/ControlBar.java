package corvane.video.player;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.FlowLayout;
import java.awt.Font;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import javax.swing.BorderFactory;
import javax.swing.Box;
import javax.swing.BoxLayout;
import javax.swing.Icon;
import javax.swing.JButton;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JLayeredPane;
import javax.swing.JRootPane;
import javax.swing.JSlider;
import javax.swing.SwingUtilities;
import javax.swing.plaf.basic.BasicSliderUI;
import javax.swing.plaf.synth.SynthSliderUI;
import javax.swing.plaf.metal.MetalSliderUI;

/**
 * The control bar under the picture: previous, play/pause, next, a seek bar with elapsed and
 * total time, full screen and the key list, with a message line above it for errors and
 * notices. Nothing in it takes the keyboard focus, so the window's keys work whatever was
 * clicked last. Used on the event dispatch thread only.
 */
final class ControlBar extends JPanel {
    private static final long serialVersionUID = 1L;
    /* While the seek bar is dragged, seek at most this often (exactly on release). */
    private static final long DRAG_SEEK_INTERVAL_NANOS = 80_000_000L;
    /* One notch of the wheel over the seek bar. */
    static final long WHEEL_SEEK_NANOS = 5_000_000_000L;

    /** What the bar's controls ask for. */
    interface Actions {
        void togglePause();

        void previous();

        void next();

        void toggleFullScreen();

        void toggleHelp();

        /** Seek to {@code nanos}; {@code exact} on release of the seek bar or on a click. */
        void seek(long nanos, boolean exact);

        void toggleMute();

        /** Volume from 0 to 1. */
        void setVolume(double volume);

        /** The next audio track. */
        void cycleAudio();

        /** The next subtitle track, then none. */
        void cycleSubtitles();

        /** Seek by {@code nanos} from the position (the wheel over the seek bar). */
        void seekBy(long nanos);

        /** The seek bar's hover label now shows {@code text} (null: hidden), for the log. */
        void hovering(String text);
    }

    final JButton previous = button(Icons.PREVIOUS, "Previous item (p)");
    final JButton play = button(Icons.PAUSE, "Play / pause (space)");
    final JButton next = button(Icons.NEXT, "Next item (n)");
    final JButton fullScreen = button(Icons.FULL_SCREEN, "Full screen (f, double-click; Esc leaves it)");
    final JButton help = button(Icons.HELP, null);
    final JButton mute = button(Icons.VOLUME, "Mute / unmute (m)");
    final JSlider volume = new JSlider(0, 100, 100);
    final JSlider seekBar = new JSlider(0, 1, 0);
    final JLabel time = new JLabel();
    final JButton audio = textButton("audio \u2013", "Audio track: next (a); Tracks menu");
    final JButton subs = textButton("subs \u2013", "Subtitle track: next, then off (j); v: on / off");
    /* The time under the pointer, above the seek bar, in the window's popup layer. */
    private final JLabel hover = new JLabel();
    private final JLabel message = new JLabel();
    private final Actions actions;
    private long durationNanos = -1;
    private boolean updating;
    private long lastDragSeek;

    ControlBar(Actions actions, String keyHelp) {
        super(new BorderLayout());
        this.actions = actions;
        setBorder(BorderFactory.createEmptyBorder(2, 6, 4, 6));

        message.setForeground(new Color(0xb00020));
        message.setBorder(BorderFactory.createEmptyBorder(2, 2, 2, 2));
        message.setVisible(false);
        add(message, BorderLayout.NORTH);

        previous.addActionListener(e -> actions.previous());
        play.addActionListener(e -> actions.togglePause());
        next.addActionListener(e -> actions.next());
        fullScreen.addActionListener(e -> actions.toggleFullScreen());
        help.addActionListener(e -> actions.toggleHelp());
        help.setToolTipText("<html><b>Keys</b><pre>" + keyHelp.replace("&", "&amp;").replace("<", "&lt;")
                + "</pre></html>");

        seekBar.setFocusable(false);
        seekBar.setEnabled(false);
        seekBar.setUI(seekBar.getUI() instanceof SynthSliderUI ? new ClickToSeekSynthUI(seekBar)
                : new ClickToSeekUI(seekBar));
        seekBar.addMouseWheelListener(e -> {
            if (seekBar.isEnabled() && e.getWheelRotation() != 0) {
                // Wheel up (away from the user) goes forward, as on mpv's bar.
                actions.seekBy(-e.getWheelRotation() * WHEEL_SEEK_NANOS);
            }
        });
        MouseAdapter hovering = new MouseAdapter() {
            @Override
            public void mouseMoved(MouseEvent e) {
                showHover(e.getX());
            }

            @Override
            public void mouseDragged(MouseEvent e) {
                showHover(e.getX());
            }

            @Override
            public void mouseExited(MouseEvent e) {
                hideHover();
            }
        };
        seekBar.addMouseMotionListener(hovering);
        seekBar.addMouseListener(hovering);
        hover.setOpaque(true);
        hover.setBackground(new Color(0x202020));
        hover.setForeground(Color.WHITE);
        hover.setFont(new Font(Font.MONOSPACED, Font.BOLD, 13));
        hover.setBorder(BorderFactory.createEmptyBorder(2, 5, 2, 5));
        audio.addActionListener(e -> actions.cycleAudio());
        subs.addActionListener(e -> actions.cycleSubtitles());
        seekBar.addChangeListener(e -> seekBarMoved());
        seekBar.setPreferredSize(new Dimension(140, seekBar.getPreferredSize().height));

        mute.addActionListener(e -> actions.toggleMute());
        volume.setFocusable(false);
        volume.setToolTipText("Volume (up / down)");
        volume.setPreferredSize(new Dimension(70, volume.getPreferredSize().height));
        volume.setMaximumSize(volume.getPreferredSize());
        volume.addChangeListener(e -> {
            if (!updating) {
                actions.setVolume(volume.getValue() / 100.0);
            }
        });

        time.setFont(new Font(Font.MONOSPACED, Font.PLAIN, 14));
        time.setBorder(BorderFactory.createEmptyBorder(0, 8, 0, 8));
        time.setText(Time.clock(-1, -1) + " / " + Time.clock(-1, -1));

        JPanel left = new JPanel(new FlowLayout(FlowLayout.LEFT, 2, 0));
        left.add(previous);
        left.add(play);
        left.add(next);
        JPanel right = new JPanel();
        right.setLayout(new BoxLayout(right, BoxLayout.X_AXIS));
        right.add(time);
        right.add(audio);
        right.add(subs);
        right.add(Box.createHorizontalStrut(4));
        right.add(mute);
        right.add(volume);
        right.add(Box.createHorizontalStrut(4));
        right.add(fullScreen);
        right.add(help);
        JPanel row = new JPanel(new BorderLayout(4, 0));
        row.add(left, BorderLayout.WEST);
        row.add(seekBar, BorderLayout.CENTER);
        row.add(right, BorderLayout.EAST);
        add(row, BorderLayout.CENTER);
    }

    private static JButton textButton(String text, String tip) {
        JButton b = new JButton(text);
        b.setFocusable(false);
        b.setMargin(new java.awt.Insets(4, 4, 4, 4));
        b.setFont(b.getFont().deriveFont(11f));
        b.setToolTipText(tip);
        return b;
    }

    /** The track buttons: "audio 1/2", "subs -/2" (no subtitles shown), "audio -" (none). */
    void showTracks(int audioIndex, int audioCount, int subIndex, int subCount) {
        audio.setText(audioCount == 0 ? "audio \u2013" : "audio " + (audioIndex + 1) + "/" + audioCount);
        subs.setText(subCount == 0 ? "subs \u2013"
                : "subs " + (subIndex < 0 ? "\u2013" : String.valueOf(subIndex + 1)) + "/" + subCount);
        audio.setEnabled(audioCount > 1);
        subs.setEnabled(subCount > 0);
    }

    /* The time under the pointer, in a label just above the seek bar. */
    private void showHover(int x) {
        JRootPane root = SwingUtilities.getRootPane(this);
        if (durationNanos <= 0 || root == null || !(seekBar.getUI() instanceof BasicSliderUI)) {
            hideHover();
            return;
        }
        int value = ((BasicSliderUI) seekBar.getUI()).valueForXPosition(x);
        String text = Time.clock(value * 1_000_000L, durationNanos);
        JLayeredPane layers = root.getLayeredPane();
        if (hover.getParent() != layers) {
            layers.add(hover, JLayeredPane.POPUP_LAYER);
        }
        hover.setText(text);
        Dimension size = hover.getPreferredSize();
        java.awt.Point at = SwingUtilities.convertPoint(seekBar, x, 0, layers);
        int left = Math.max(0, Math.min(layers.getWidth() - size.width, at.x - size.width / 2));
        hover.setBounds(left, Math.max(0, at.y - size.height - 2), size.width, size.height);
        hover.setVisible(true);
        hover.repaint();
        java.awt.Point screen = new java.awt.Point(left, hover.getY());
        SwingUtilities.convertPointToScreen(screen, layers);
        actions.hovering(text + " at " + screen.x + "," + screen.y + " " + size.width + "x" + size.height);
    }

    private void hideHover() {
        if (hover.isVisible() && hover.getParent() != null) {
            hover.setVisible(false);
            actions.hovering(null);
        }
    }

    private static JButton button(Icon icon, String tip) {
        JButton b = new JButton(icon);
        b.setFocusable(false);
        b.setMargin(new java.awt.Insets(4, 6, 4, 6));
        b.setToolTipText(tip);
        return b;
    }

    /** Shows volume and mute. */
    void showVolume(double level, boolean muted) {
        mute.setIcon(muted ? Icons.MUTED : Icons.VOLUME);
        int v = (int) Math.round(level * 100);
        if (volume.getValue() != v && !volume.getValueIsAdjusting()) {
            updating = true;
            try {
                volume.setValue(v);
            } finally {
                updating = false;
            }
        }
    }

    /** Shows the position and state; leaves the seek bar alone while it is being dragged. */
    void show(long positionNanos, long duration, boolean paused, double rate) {
        play.setIcon(paused ? Icons.PLAY : Icons.PAUSE);
        durationNanos = duration;
        time.setText(Time.clock(positionNanos, duration) + " / " + Time.clock(duration, duration)
                + (rate != 1.0 ? String.format(" \u00d7%s", rateText(rate)) : ""));
        boolean seekable = duration > 0;
        seekBar.setEnabled(seekable);
        if (!seekable || seekBar.getValueIsAdjusting()) {
            return;
        }
        updating = true;
        try {
            int max = (int) Math.min(Integer.MAX_VALUE, duration / 1_000_000);
            if (seekBar.getMaximum() != max) {
                seekBar.setMaximum(max);
            }
            seekBar.setValue((int) Math.max(0, Math.min(max, positionNanos / 1_000_000)));
        } finally {
            updating = false;
        }
    }

    static String rateText(double rate) {
        return rate == Math.rint(rate) ? String.valueOf((long) rate) : String.valueOf(rate);
    }

    /** Back to "nothing known" (between playlist items). */
    void reset() {
        durationNanos = -1;
        updating = true;
        try {
            seekBar.setValue(0);
            seekBar.setEnabled(false);
        } finally {
            updating = false;
        }
        time.setText(Time.clock(-1, -1) + " / " + Time.clock(-1, -1));
    }

    void setPlaylist(int index, int size) {
        previous.setEnabled(index > 0);
        next.setEnabled(index + 1 < size);
    }

    /** A line above the controls (null or empty hides it). */
    void setMessage(String text) {
        message.setText(text == null ? "" : text);
        message.setVisible(text != null && !text.isEmpty());
        revalidate();
    }

    String message() {
        return message.isVisible() ? message.getText() : "";
    }

    private void seekBarMoved() {
        if (updating || durationNanos <= 0) {
            return;
        }
        long target = seekBar.getValue() * 1_000_000L;
        boolean dragging = seekBar.getValueIsAdjusting();
        if (dragging) {
            long now = System.nanoTime();
            if (now - lastDragSeek < DRAG_SEEK_INTERVAL_NANOS) {
                return;
            }
            lastDragSeek = now;
        }
        time.setText(Time.clock(target, durationNanos) + " / " + Time.clock(durationNanos, durationNanos));
        actions.seek(target, !dragging);
    }

    /** The same as {@link ClickToSeekUI}, for the desktop's (Synth based) look and feel. */
    private static final class ClickToSeekSynthUI extends SynthSliderUI {
        ClickToSeekSynthUI(JSlider slider) {
            super(slider);
        }

        @Override
        protected TrackListener createTrackListener(JSlider s) {
            return new TrackListener() {
                @Override
                public void mousePressed(MouseEvent e) {
                    if (slider.isEnabled() && !thumbRect.contains(e.getX(), e.getY())) {
                        slider.setValue(valueForXPosition(e.getX()));
                    }
                    super.mousePressed(e);
                }
            };
        }

        @Override
        protected void scrollDueToClickInTrack(int direction) {
            // the press above has moved the thumb already
        }
    }

    /** A click on the track puts the thumb (and the position) where the click was. */
    private static final class ClickToSeekUI extends MetalSliderUI {
        ClickToSeekUI(JSlider slider) {
            super();
        }

        @Override
        protected TrackListener createTrackListener(JSlider s) {
            return new TrackListener() {
                @Override
                public void mousePressed(MouseEvent e) {
                    if (!slider.isEnabled() || thumbRect.contains(e.getX(), e.getY())) {
                        super.mousePressed(e);
                        return;
                    }
                    // Jump there, then let the thumb follow the pointer as if it were grabbed.
                    slider.setValue(valueForXPosition(e.getX()));
                    super.mousePressed(e);
                }
            };
        }

        @Override
        protected void scrollDueToClickInTrack(int direction) {
            // the press above has moved the thumb already
        }
    }

    /** Shows the bar when the pointer moves over {@code c} (for full screen). */
    static MouseAdapter pointerWatcher(Runnable moved) {
        return new MouseAdapter() {
            @Override
            public void mouseMoved(MouseEvent e) {
                moved.run();
            }

            @Override
            public void mouseDragged(MouseEvent e) {
                moved.run();
            }
        };
    }
}
