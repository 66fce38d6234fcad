package corvane.video.player;

import corvane.video.impl.gstreamer.VideoFormat;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import javax.swing.JComponent;

/** Paints the latest frame, letterboxed, keeping the pixel aspect ratio. */
final class VideoPanel extends JComponent {
    private static final long serialVersionUID = 1L;

    private final Object lock = new Object();
    /* The streaming thread overwrites its array with the next frame while Swing paints, so
     * each frame is copied into this one, which the image reads in place. */
    private byte[] pixels;
    private BufferedImage image;
    private VideoFormat format;

    VideoPanel() {
        setOpaque(true);
        setBackground(Color.BLACK);
        setPreferredSize(new Dimension(640, 360));
    }

    /** Called on the streaming thread for every frame. */
    void frame(byte[] frame, VideoFormat frameFormat) {
        synchronized (lock) {
            if (pixels == null || pixels.length != frame.length || format == null
                    || format.width() != frameFormat.width() || format.height() != frameFormat.height()) {
                pixels = new byte[frame.length];
                image = frameFormat.wrap(pixels);
            }
            format = frameFormat;
            System.arraycopy(frame, 0, pixels, 0, frame.length);
        }
        repaint();
    }

    /** Width over height of the picture as it should be seen. */
    static double displayAspect(VideoFormat f) {
        double par = f.parDenominator() > 0 && f.parNumerator() > 0
                ? (double) f.parNumerator() / f.parDenominator() : 1.0;
        return f.width() * par / f.height();
    }

    @Override
    protected void paintComponent(Graphics g) {
        g.setColor(getBackground());
        g.fillRect(0, 0, getWidth(), getHeight());
        synchronized (lock) {
            if (image == null) {
                return;
            }
            double aspect = displayAspect(format);
            int w = getWidth();
            int h = (int) Math.round(w / aspect);
            if (h > getHeight()) {
                h = getHeight();
                w = (int) Math.round(h * aspect);
            }
            int x = (getWidth() - w) / 2;
            int y = (getHeight() - h) / 2;
            Graphics2D g2 = (Graphics2D) g;
            g2.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
            g2.drawImage(image, x, y, w, h, null);
        }
    }
}
