package corvane.video.player;

import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.datatransfer.DataFlavor;
import java.awt.datatransfer.StringSelection;
import java.awt.datatransfer.Transferable;
import java.awt.datatransfer.UnsupportedFlavorException;
import java.awt.event.InputEvent;
import java.awt.event.KeyEvent;
import java.io.File;
import java.util.List;

/** Types keys and clicks through the X server's test extension, as a person at the keyboard would. */
final class RobotKeys {
    private RobotKeys() {}

    /** A test's way of sending keys (a run of this program). */
    interface Sender {
        void send() throws Exception;
    }

    /**
     * Sends keys from a thread of its own, for checks that must start before this program has
     * ended: on a busy machine its exit can take longer than what the keys bring up stays
     * on the screen. A failure to send is printed and leaves the test waiting for what did
     * not come.
     */
    static Thread inBackground(Sender sender) {
        Thread t = new Thread(() -> {
            try {
                sender.send();
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        }, "keys");
        t.start();
        return t;
    }

    /**
     * Arguments: x y (where to put the pointer, so the window under it has focus), then keys
     * by their {@code VK_} names (with {@code ctrl+} before one for the control key),
     * {@code type:TEXT}, {@code click@X,Y}, {@code doubleclick@X,Y}, {@code move@X,Y},
     * {@code press@X,Y} / {@code release@X,Y} (the left button held down between them, for a
     * drag), {@code copyfiles:PATH} / {@code copytext:TEXT} (onto the clipboard, which this
     * program then holds until it ends), {@code wait:MS} (a pause between two of them),
     * {@code wheel@X,Y:N} (turns the wheel N notches there; negative: away from the user) or,
     * last, {@code hold} (stay running, holding the clipboard, until standard input is closed);
     * {@code alt+} before a key holds the Alt key as {@code ctrl+} holds the control key.
     */
    public static void main(String[] args) throws Exception {
        Robot robot = new Robot();
        robot.setAutoDelay(30);
        robot.mouseMove(Integer.parseInt(args[0]), Integer.parseInt(args[1]));
        robot.delay(100);
        for (int i = 2; i < args.length; i++) {
            String a = args[i];
            if (a.startsWith("copyfiles:") || a.startsWith("copytext:")) {
                String value = a.substring(a.indexOf(':') + 1);
                Transferable t = a.startsWith("copytext:") ? new StringSelection(value) : files(new File(value));
                Toolkit.getDefaultToolkit().getSystemClipboard().setContents(t, null);
                continue;
            }
            int at = a.indexOf('@');
            if (at > 0 && a.startsWith("wheel@")) {
                String[] xyn = a.substring(at + 1).split("[,:]");
                robot.mouseMove(Integer.parseInt(xyn[0]), Integer.parseInt(xyn[1]));
                robot.delay(50);
                robot.mouseWheel(Integer.parseInt(xyn[2]));
                continue;
            }
            if (at > 0) {
                String[] xy = a.substring(at + 1).split(",");
                robot.mouseMove(Integer.parseInt(xy[0]), Integer.parseInt(xy[1]));
                robot.delay(50);
                if (a.startsWith("press")) {
                    robot.mousePress(InputEvent.BUTTON1_DOWN_MASK);
                    continue;
                }
                if (a.startsWith("release")) {
                    robot.mouseRelease(InputEvent.BUTTON1_DOWN_MASK);
                    continue;
                }
                int clicks = a.startsWith("doubleclick") ? 2 : a.startsWith("click") ? 1 : 0;
                for (int c = 0; c < clicks; c++) {
                    robot.mousePress(InputEvent.BUTTON1_DOWN_MASK);
                    robot.mouseRelease(InputEvent.BUTTON1_DOWN_MASK);
                }
                continue;
            }
            if (a.equals("hold")) {
                robot.waitForIdle();
                System.out.println("holding");
                System.out.flush();
                while (System.in.read() >= 0) {
                    // until the test closes the pipe
                }
                continue;
            }
            if (a.startsWith("wait:")) {
                robot.waitForIdle();
                Thread.sleep(Long.parseLong(a.substring(5)));
                continue;
            }
            if (a.startsWith("type:")) {
                for (char c : a.substring(5).toCharArray()) {
                    type(robot, c);
                }
                continue;
            }
            boolean ctrl = a.startsWith("ctrl+");
            boolean alt = a.startsWith("alt+");
            int modifier = ctrl ? KeyEvent.VK_CONTROL : alt ? KeyEvent.VK_ALT : 0;
            String name = ctrl ? a.substring(5) : alt ? a.substring(4) : a;
            int code = KeyEvent.class.getField("VK_" + name.toUpperCase()).getInt(null);
            if (modifier != 0) {
                robot.keyPress(modifier);
            }
            robot.keyPress(code);
            robot.keyRelease(code);
            if (modifier != 0) {
                robot.keyRelease(modifier);
            }
        }
        robot.delay(100);
        robot.waitForIdle();
    }

    /* A file list as a file manager copies one. */
    private static Transferable files(File file) {
        return new Transferable() {
            @Override
            public DataFlavor[] getTransferDataFlavors() {
                return new DataFlavor[] {DataFlavor.javaFileListFlavor};
            }

            @Override
            public boolean isDataFlavorSupported(DataFlavor flavor) {
                return DataFlavor.javaFileListFlavor.equals(flavor);
            }

            @Override
            public Object getTransferData(DataFlavor flavor) throws UnsupportedFlavorException {
                if (!isDataFlavorSupported(flavor)) {
                    throw new UnsupportedFlavorException(flavor);
                }
                return List.of(file);
            }
        };
    }

    /* Letters, digits and the characters of a file path on a US keyboard layout. */
    private static void type(Robot robot, char c) {
        boolean shift = Character.isUpperCase(c) || c == '_';
        int code;
        if (Character.isLetterOrDigit(c) && c < 128) {
            code = KeyEvent.getExtendedKeyCodeForChar(Character.toLowerCase(c));
        } else {
            switch (c) {
                case '/': code = KeyEvent.VK_SLASH; break;
                case '.': code = KeyEvent.VK_PERIOD; break;
                case '-': case '_': code = KeyEvent.VK_MINUS; break;
                default: throw new IllegalArgumentException("cannot type '" + c + "'");
            }
        }
        if (shift) {
            robot.keyPress(KeyEvent.VK_SHIFT);
        }
        robot.keyPress(code);
        robot.keyRelease(code);
        if (shift) {
            robot.keyRelease(KeyEvent.VK_SHIFT);
        }
    }
}
