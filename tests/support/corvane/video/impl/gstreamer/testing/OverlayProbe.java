package corvane.video.impl.gstreamer.testing;

import java.awt.Canvas;
import java.awt.Color;
import java.awt.EventQueue;
import java.awt.Frame;
import java.awt.Graphics;
import java.awt.GraphicsEnvironment;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.image.BufferedImage;
import java.time.Duration;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Child-JVM side of the overlay tests: a window with a Canvas at a known place on a plain
 * X server, and a screen grab that tells how much of the Canvas, and how much of the rest of
 * the screen, shows a given colour. Runs where AWT has a display; uses nothing from JUnit.
 */
public final class OverlayProbe {
    /** Colour of the frame around the Canvas. */
    public static final Color FRAME_COLOUR = Color.BLUE;
    /** Colour the Canvas paints itself with. */
    public static final Color CANVAS_COLOUR = Color.GREEN;
    /** How far a channel may stray from the expected colour (video goes through YUV). */
    public static final int TOLERANCE = 40;
    /** Share of the screen outside the Canvas that may show the colour (stray pixels). */
    public static final double STRAY = 0.002;

    public final Frame frame;
    public final Canvas canvas;
    private final Robot robot;

    /** How much of the screen shows a colour, inside the Canvas and outside it. */
    public static final class Coverage {
        public final double inside;
        public final double outside;
        public final int centre;
        public final Rectangle area;
        /** Where the colour showed outside the Canvas (empty where it did not). */
        public final Rectangle stray;

        Coverage(double inside, double outside, int centre, Rectangle area, Rectangle stray) {
            this.inside = inside;
            this.outside = outside;
            this.centre = centre;
            this.area = area;
            this.stray = stray;
        }

        /** Reports this coverage under {@code name} (see {@link ChildReport}). */
        public void report(String name) {
            ChildReport.report(name + ".inside", inside);
            ChildReport.report(name + ".outside", outside);
            ChildReport.report(name + ".centre", String.format("%06x", centre & 0xffffff));
            ChildReport.report(name + ".area", area.width + "x" + area.height + "+" + area.x + "+" + area.y);
            ChildReport.report(name + ".stray", stray.width + "x" + stray.height + "+" + stray.x + "+" + stray.y);
        }
    }

    /**
     * A frame (not yet shown) at (60, 40), 500x400, holding a {@link SolidClip}-sized Canvas at
     * (40, 40). A quiet Canvas paints nothing itself, so the X server and the video sink alone
     * decide what it shows.
     */
    public OverlayProbe(boolean quietCanvas) throws Exception {
        robot = new Robot();
        AtomicReference<Frame> f = new AtomicReference<>();
        AtomicReference<Canvas> c = new AtomicReference<>();
        EventQueue.invokeAndWait(() -> {
            Frame frame = new Frame("overlay test");
            frame.setLayout(null);
            frame.setBackground(FRAME_COLOUR);
            Canvas canvas = quietCanvas ? new Canvas() {
                @Override
                public void update(Graphics g) {
                }

                @Override
                public void paint(Graphics g) {
                }
            } : new Canvas();
            canvas.setBackground(CANVAS_COLOUR);
            canvas.setBounds(40, 40, SolidClip.WIDTH, SolidClip.HEIGHT);
            frame.add(canvas);
            frame.setBounds(60, 40, 500, 400);
            f.set(frame);
            c.set(canvas);
        });
        frame = f.get();
        canvas = c.get();
    }

    /** Shows the frame and waits until the Canvas is on screen. */
    public void show() throws Exception {
        EventQueue.invokeAndWait(() -> frame.setVisible(true));
        long deadline = System.nanoTime() + Duration.ofSeconds(10).toNanos();
        while (!canvas.isShowing() && System.nanoTime() < deadline) {
            Thread.sleep(20);
        }
        robot.waitForIdle();
        Thread.sleep(200); // let the server map and expose the window
    }

    /** Resizes the Canvas (and the frame, to keep a margin) to {@code width} x {@code height}. */
    public void resizeCanvas(int width, int height) throws Exception {
        EventQueue.invokeAndWait(() -> {
            frame.setSize(width + 180, height + 160);
            canvas.setSize(width, height);
            frame.validate();
        });
        robot.waitForIdle();
    }

    public void dispose() throws Exception {
        EventQueue.invokeAndWait(frame::dispose);
    }

    /** The Canvas's area on screen now. */
    public Rectangle canvasArea() throws Exception {
        AtomicReference<Rectangle> r = new AtomicReference<>();
        EventQueue.invokeAndWait(() -> r.set(new Rectangle(canvas.getLocationOnScreen(), canvas.getSize())));
        return r.get();
    }

    /** One grab of the whole screen, measured against {@code rgb}. */
    public Coverage measure(int rgb) throws Exception {
        Rectangle area = canvasArea();
        Rectangle screen = GraphicsEnvironment.getLocalGraphicsEnvironment().getDefaultScreenDevice()
                .getDefaultConfiguration().getBounds();
        BufferedImage shot = robot.createScreenCapture(screen);
        // Two pixels of slack at the Canvas's edges either way.
        Rectangle core = new Rectangle(area.x + 2, area.y + 2, area.width - 4, area.height - 4);
        Rectangle halo = new Rectangle(area.x - 2, area.y - 2, area.width + 4, area.height + 4);
        long in = 0, inMatch = 0, out = 0, outMatch = 0;
        Rectangle stray = null;
        for (int y = 0; y < shot.getHeight(); y++) {
            for (int x = 0; x < shot.getWidth(); x++) {
                int sx = x + screen.x, sy = y + screen.y;
                boolean match = close(shot.getRGB(x, y), rgb);
                if (core.contains(sx, sy)) {
                    in++;
                    inMatch += match ? 1 : 0;
                } else if (!halo.contains(sx, sy)) {
                    out++;
                    if (match) {
                        outMatch++;
                        stray = stray == null ? new Rectangle(sx, sy, 1, 1) : stray.union(new Rectangle(sx, sy, 1, 1));
                    }
                }
            }
        }
        int centre = shot.getRGB(area.x + area.width / 2 - screen.x, area.y + area.height / 2 - screen.y);
        return new Coverage(in == 0 ? 0 : (double) inMatch / in, out == 0 ? 0 : (double) outMatch / out,
                centre, area, stray == null ? new Rectangle() : stray);
    }

    /**
     * Grabs the screen until at least {@code fraction} of the Canvas shows {@code rgb} and no
     * more than {@link #STRAY} of the rest of the screen does, or the timeout passes; returns
     * the last grab. (Right after a window is shown or resized, the picture may be drawn for
     * the old geometry for a moment on a busy machine.)
     */
    public Coverage awaitCoverage(int rgb, double fraction, Duration timeout) throws Exception {
        long deadline = System.nanoTime() + timeout.toNanos();
        Coverage c = measure(rgb);
        while ((c.inside < fraction || c.outside > STRAY) && System.nanoTime() < deadline) {
            Thread.sleep(150);
            c = measure(rgb);
        }
        return c;
    }

    static boolean close(int argb, int rgb) {
        return Math.abs(((argb >> 16) & 0xff) - ((rgb >> 16) & 0xff)) <= TOLERANCE
                && Math.abs(((argb >> 8) & 0xff) - ((rgb >> 8) & 0xff)) <= TOLERANCE
                && Math.abs((argb & 0xff) - (rgb & 0xff)) <= TOLERANCE;
    }
}
