package corvane.video.player;

import corvane.video.impl.gstreamer.DirectFrame;
import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.Font;
import java.awt.FontMetrics;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.Rectangle;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.util.ArrayDeque;
import java.util.function.Consumer;
import javax.swing.JComponent;
import javax.swing.SwingUtilities;

/**
 * Paints the latest frame letterboxed in the component, keeping the picture's display aspect
 * (pixel aspect applied).
 *
 * <p>Frames (direct frame output in the decoder's own format, or the ABGR arrays of frame
 * output) are kept in int-backed RGB images, which Java 2D draws in a couple of milliseconds
 * even at 1080p, scaled. A direct frame is converted straight into its image in one native
 * pass, instead of a conversion and then a copy, at the frame's own size: converting and
 * scaling in one pass costs several times more than Java 2D's scaled draw. Three images
 * rotate: the streaming thread fills a spare one and publishes it as the latest; a paint
 * takes the latest as the one it shows. Each side
 * holds the lock only to swap references, so the streaming thread never waits for a paint and
 * a paint never shows a frame half written. Frames that arrive faster than Swing paints
 * replace each other unseen. A new frame is drawn straight onto the window; Swing's repaint
 * machinery and its back buffer (a full-window copy per frame) are used only for exposes,
 * resizes and the key list.
 */
final class VideoPanel extends JComponent {
    private static final long serialVersionUID = 1L;

    /** One frame's picture, at the frame's size. */
    private static final class Picture {
        final VideoFormat format;
        final BufferedImage image;
        final int[] rgb;

        Picture(VideoFormat format) {
            this.format = format;
            image = new BufferedImage(format.width(), format.height(), BufferedImage.TYPE_INT_RGB);
            rgb = ((DataBufferInt) image.getRaster().getDataBuffer()).getData();
        }
    }

    private final Object lock = new Object();
    private final ArrayDeque<Picture> spare = new ArrayDeque<>(2);
    private Picture latest;
    /* A paint of the latest frame is queued on the event dispatch thread. */
    private boolean repaintPending;
    /* Touched on the event dispatch thread only. */
    private Picture shown;
    private String[] help;
    private String[] info;
    private String message;
    private final PaintTimes paintTimes;
    private volatile Consumer<VideoFormat> formatListener;
    private volatile VideoFormat lastFormat;

    VideoPanel(PaintTimes paintTimes) {
        this.paintTimes = paintTimes;
        setOpaque(true);
        setBackground(Color.BLACK);
        setPreferredSize(new Dimension(640, 360));
    }

    /** Told (on the streaming thread) of each frame format that differs from the one before. */
    void onFormat(Consumer<VideoFormat> listener) {
        formatListener = listener;
    }

    /** Called on the streaming thread for every frame in ABGR (frame output). */
    void frame(byte[] pixels, VideoFormat format) {
        Picture p = take(format);
        Frames.toRgb(pixels, p.rgb, format.width() * format.height());
        publish(p);
    }

    /** Called on the streaming thread for every frame of direct frame output. */
    void frame(DirectFrame frame) {
        int w = frame.width();
        int h = frame.height();
        VideoFormat format = lastFormat;
        if (format == null || format.width() != w || format.height() != h
                || format.parNumerator() != frame.parNumerator() || format.parDenominator() != frame.parDenominator()) {
            format = new VideoFormat(w, h, frame.parNumerator(), frame.parDenominator());
        }
        Picture p = take(format);
        long t0 = paintTimes != null ? System.nanoTime() : 0;
        frame.copyToRgb(p.rgb, w, h);
        if (paintTimes != null) {
            paintTimes.addCopy(format, System.nanoTime() - t0);
        }
        publish(p);
    }

    private Picture take(VideoFormat format) {
        VideoFormat last = lastFormat;
        if (last == null || !last.equals(format)) {
            lastFormat = format;
            Consumer<VideoFormat> l = formatListener;
            if (l != null) {
                l.accept(format);
            }
        }
        Picture p;
        synchronized (lock) {
            p = spare.pollFirst();
        }
        return p != null && p.format.equals(format) ? p : new Picture(format);
    }

    private void publish(Picture p) {
        boolean ask;
        synchronized (lock) {
            if (latest != null) {
                keep(latest);
            }
            latest = p;
            ask = !repaintPending;
            repaintPending = true;
        }
        if (ask) {
            SwingUtilities.invokeLater(this::paintLatest);
        }
    }

    /*
     * On the event dispatch thread, for a new frame: draws it straight onto the window,
     * without Swing's repaint machinery and back buffer. The picture covers what it replaces,
     * so nothing flickers; exposes, resizes and the key list still go through paintComponent.
     */
    private void paintLatest() {
        if (!isShowing() || help != null || message != null || info != null) {
            // Text over the picture goes through the back buffer, so that it does not flicker.
            repaint();
            return;
        }
        java.awt.Graphics g = getGraphics();
        if (g == null) {
            repaint();
            return;
        }
        try {
            paintComponent(g);
        } finally {
            g.dispose();
        }
    }

    /* Under lock: back to the spares, unless the format has moved on. */
    private void keep(Picture p) {
        VideoFormat f = lastFormat;
        if (spare.size() < 2 && f != null && p.format.equals(f)) {
            spare.addLast(p);
        }
    }

    /** Forgets the picture (between playlist items of which the next may have no video). */
    void clear() {
        synchronized (lock) {
            latest = null;
            spare.clear();
        }
        shown = null;
        lastFormat = null;
        repaint();
    }

    /** Lines drawn over the picture (the key list), or null for none. */
    void setHelp(String[] lines) {
        help = lines;
        repaint();
    }

    boolean helpShown() {
        return help != null;
    }

    /** A short message at the top left of the picture (volume, seek target...), or null. */
    void setMessage(String text) {
        if (text == null ? message != null : !text.equals(message)) {
            message = text;
            repaint();
        }
    }

    /** Lines about the media, at the top left under the message, or null for none. */
    void setInfo(String[] lines) {
        info = lines;
        repaint();
    }

    boolean infoShown() {
        return info != null;
    }

    /**
     * A copy of the frame shown last, at the frame's own size (not the size it is drawn at),
     * or null before the first. On the event dispatch thread.
     */
    BufferedImage shownFrame() {
        // Under the lock neither the latest picture nor the shown one is being written: the
        // streaming thread writes only spares, and only this thread makes the shown one spare.
        synchronized (lock) {
            Picture p = latest != null ? latest : shown;
            if (p == null) {
                return null;
            }
            BufferedImage copy = new BufferedImage(p.image.getWidth(), p.image.getHeight(),
                    BufferedImage.TYPE_INT_RGB);
            int[] to = ((DataBufferInt) copy.getRaster().getDataBuffer()).getData();
            System.arraycopy(p.rgb, 0, to, 0, Math.min(to.length, p.rgb.length));
            return copy;
        }
    }

    /** The format of the frame shown last, or null. */
    VideoFormat shownFormat() {
        return lastFormat;
    }

    /** Width over height of the picture as it should be seen. */
    static double displayAspect(VideoFormat f) {
        double par = f.parDenominator() > 0 && f.parNumerator() > 0
                ? (double) f.parNumerator() / f.parDenominator() : 1.0;
        return f.width() * par / f.height();
    }

    /** Where a picture of {@code aspect} goes in a {@code w} x {@code h} area: centred, as large as fits. */
    static Rectangle letterbox(double aspect, int w, int h) {
        int pw = w;
        int ph = (int) Math.round(w / aspect);
        if (ph > h) {
            ph = h;
            pw = (int) Math.round(h * aspect);
        }
        return new Rectangle((w - pw) / 2, (h - ph) / 2, pw, ph);
    }

    @Override
    protected void paintComponent(Graphics g) {
        synchronized (lock) {
            if (latest != null) {
                if (shown != null) {
                    keep(shown);
                }
                shown = latest;
                latest = null;
            }
            repaintPending = false;
        }
        int w = getWidth();
        int h = getHeight();
        g.setColor(getBackground());
        Picture p = shown;
        if (p == null) {
            g.fillRect(0, 0, w, h);
        } else {
            Rectangle r = letterbox(displayAspect(p.format), w, h);
            // Only the bars are filled: the picture covers the rest.
            g.fillRect(0, 0, w, r.y);
            g.fillRect(0, r.y + r.height, w, h - r.y - r.height);
            g.fillRect(0, r.y, r.x, r.height);
            g.fillRect(r.x + r.width, r.y, w - r.x - r.width, r.height);
            Graphics2D g2 = (Graphics2D) g;
            boolean scaled = r.width != p.image.getWidth() || r.height != p.image.getHeight();
            if (scaled) {
                g2.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
            }
            long t0 = paintTimes != null ? System.nanoTime() : 0;
            g2.drawImage(p.image, r.x, r.y, r.width, r.height, null);
            if (paintTimes != null) {
                paintTimes.add(p.format, r, System.nanoTime() - t0);
            }
        }
        if (message != null || info != null) {
            paintText((Graphics2D) g, w, h);
        }
        if (help != null) {
            paintHelp((Graphics2D) g, w, h);
        }
    }

    /* The message in large letters at the top left, the media information under it. */
    private void paintText(Graphics2D g, int w, int h) {
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        int y = 12;
        if (message != null) {
            g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, Math.max(14, Math.min(28, h / 14))));
            FontMetrics fm = g.getFontMetrics();
            int boxW = fm.stringWidth(message) + 20;
            int boxH = fm.getHeight() + 8;
            g.setColor(new Color(0, 0, 0, 170));
            g.fillRoundRect(12, y, boxW, boxH, 8, 8);
            g.setColor(Color.WHITE);
            g.drawString(message, 22, y + 4 + fm.getAscent());
            y += boxH + 8;
        }
        if (info != null) {
            g.setFont(new Font(Font.MONOSPACED, Font.PLAIN, Math.max(10, Math.min(14, h / 28))));
            FontMetrics fm = g.getFontMetrics();
            int width = 0;
            for (String line : info) {
                width = Math.max(width, fm.stringWidth(line));
            }
            int boxW = Math.min(w - 24, width + 20);
            int boxH = info.length * fm.getHeight() + 12;
            g.setColor(new Color(0, 0, 0, 190));
            g.fillRoundRect(12, y, boxW, boxH, 8, 8);
            g.setColor(Color.WHITE);
            for (int i = 0; i < info.length; i++) {
                g.drawString(info[i], 22, y + 6 + fm.getAscent() + i * fm.getHeight());
            }
        }
    }

    private void paintHelp(Graphics2D g, int w, int h) {
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        // As large as fits, from 14 points down to 9.
        FontMetrics fm = null;
        for (int size = 14; size >= 9; size--) {
            g.setFont(new Font(Font.MONOSPACED, Font.PLAIN, size));
            fm = g.getFontMetrics();
            int widest = 0;
            for (String line : help) {
                widest = Math.max(widest, fm.stringWidth(line));
            }
            if (widest + 24 <= w && help.length * fm.getHeight() + 16 <= h) {
                break;
            }
        }
        int width = 0;
        for (String line : help) {
            width = Math.max(width, fm.stringWidth(line));
        }
        int boxW = width + 24;
        int boxH = help.length * fm.getHeight() + 16;
        int x = Math.max(0, (w - boxW) / 2);
        int y = Math.max(0, (h - boxH) / 2);
        g.setColor(new Color(0, 0, 0, 200));
        g.fillRoundRect(x, y, boxW, boxH, 10, 10);
        g.setColor(Color.WHITE);
        for (int i = 0; i < help.length; i++) {
            g.drawString(help[i], x + 12, y + 8 + fm.getAscent() + i * fm.getHeight());
        }
    }
}
