package corvane.video.player;

import java.awt.Robot;
import java.awt.event.KeyEvent;

/** Types keys through the X server's test extension, as a person at the keyboard would. */
final class RobotKeys {
    private RobotKeys() {}

    /** Arguments: x y (where to put the pointer, so the window under it has focus), then keys. */
    public static void main(String[] args) throws Exception {
        Robot robot = new Robot();
        robot.setAutoDelay(30);
        robot.mouseMove(Integer.parseInt(args[0]), Integer.parseInt(args[1]));
        robot.delay(100);
        for (int i = 2; i < args.length; i++) {
            int code = KeyEvent.class.getField("VK_" + args[i].toUpperCase()).getInt(null);
            robot.keyPress(code);
            robot.keyRelease(code);
        }
        robot.delay(100);
        robot.waitForIdle();
    }
}
