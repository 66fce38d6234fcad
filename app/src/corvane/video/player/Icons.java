package corvane.video.player;

import java.awt.Component;
import java.awt.Graphics;
import java.awt.Graphics2D;
import java.awt.Polygon;
import java.awt.RenderingHints;
import javax.swing.Icon;

/** The control bar's symbols, drawn as shapes so that they need no image files or fonts. */
enum Icons implements Icon {
    PLAY, PAUSE, PREVIOUS, NEXT, FULL_SCREEN, VOLUME, MUTED, HELP;

    private static final int SIZE = 16;

    @Override
    public int getIconWidth() {
        return SIZE;
    }

    @Override
    public int getIconHeight() {
        return SIZE;
    }

    @Override
    public void paintIcon(Component c, Graphics graphics, int x, int y) {
        Graphics2D g = (Graphics2D) graphics.create();
        g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        g.setColor(c.isEnabled() ? c.getForeground() : java.awt.Color.GRAY);
        g.translate(x, y);
        switch (this) {
            case PLAY:
                g.fill(new Polygon(new int[] {3, 14, 3}, new int[] {2, 8, 14}, 3));
                break;
            case PAUSE:
                g.fillRect(3, 2, 4, 12);
                g.fillRect(10, 2, 4, 12);
                break;
            case PREVIOUS:
                g.fillRect(2, 2, 2, 12);
                g.fill(new Polygon(new int[] {14, 5, 14}, new int[] {2, 8, 14}, 3));
                break;
            case NEXT:
                g.fill(new Polygon(new int[] {2, 11, 2}, new int[] {2, 8, 14}, 3));
                g.fillRect(12, 2, 2, 12);
                break;
            case FULL_SCREEN:
                int[][] corners = {{1, 1, 1}, {15, 1, -1}, {1, 15, 1}, {15, 15, -1}};
                for (int[] k : corners) {
                    int dy = k[1] == 1 ? 1 : -1;
                    g.fillRect(Math.min(k[0], k[0] + k[2] * 5), k[1] == 1 ? 1 : 13, 5, 2);
                    g.fillRect(k[0] == 1 ? 1 : 13, Math.min(k[1], k[1] + dy * 5), 2, 5);
                }
                break;
            case VOLUME:
            case MUTED:
                g.fill(new Polygon(new int[] {1, 5, 10, 10, 5, 1}, new int[] {5, 5, 1, 15, 11, 11}, 6));
                if (this == MUTED) {
                    g.drawLine(12, 5, 15, 11);
                    g.drawLine(15, 5, 12, 11);
                } else {
                    g.drawArc(8, 4, 5, 8, -60, 120);
                    g.drawArc(8, 1, 8, 14, -60, 120);
                }
                break;
            case HELP:
                g.drawOval(1, 1, 14, 14);
                g.setFont(g.getFont().deriveFont(java.awt.Font.BOLD, 11f));
                g.drawString("?", 5, 12);
                break;
            default:
                break;
        }
        g.dispose();
    }
}
