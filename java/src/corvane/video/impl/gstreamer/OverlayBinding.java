package corvane.video.impl.gstreamer;

import java.awt.Component;
import java.awt.event.HierarchyEvent;
import java.awt.event.HierarchyListener;
import java.nio.ByteBuffer;
import java.util.function.Consumer;

/**
 * Which AWT component the X video sink draws into, and the binding of its native window: AWT
 * creates the window only when the component becomes displayable, and a new one each time it
 * is made displayable again, so a hierarchy listener (re)binds it.
 */
final class OverlayBinding {
    private final Object monitor = new Object();
    private final Consumer<Component> bindWindow;
    private Component videoComponent;
    private volatile String sinkName;
    private final HierarchyListener binder = event -> {
        if ((event.getChangeFlags() & HierarchyEvent.DISPLAYABILITY_CHANGED) != 0
                && event.getComponent().isDisplayable()) {
            bind(event.getComponent());
        }
    };

    /** {@code bindWindow} hands a displayable component's window to the native sink. */
    OverlayBinding(Consumer<Component> bindWindow) {
        this.bindWindow = bindWindow;
    }

    void follow(Component component) {
        Component previous;
        synchronized (monitor) {
            previous = videoComponent;
            videoComponent = component;
        }
        moveBinder(previous, component);
        // A component that became displayable between these lines is bound twice; the sink
        // ignores a window it already draws into.
        if (component != null && component.isDisplayable()) {
            bind(component);
        }
    }

    Component component() {
        synchronized (monitor) {
            return videoComponent;
        }
    }

    /* A component that outlives the player must not keep it reachable. */
    void forget() {
        Component previous;
        synchronized (monitor) {
            previous = videoComponent;
            videoComponent = null;
        }
        moveBinder(previous, null);
    }

    private void bind(Component component) {
        synchronized (monitor) {
            if (component != videoComponent) {
                return; // replaced meanwhile
            }
        }
        if (component.isLightweight()) {
            // Its window would be the window of its heavyweight container.
            System.err.println("GstMediaDecodingPlayer: lightweight component " + component.getClass().getName()
                    + " has no window of its own; video not shown in it");
            return;
        }
        bindWindow.accept(component);
    }

    /** Records which X sink the native player chose for the overlay (null: none). */
    void sinkChosen(String name) {
        sinkName = name;
    }

    String sinkName() {
        return sinkName;
    }

    /** The factory name of the player's overlay sink, or null when it has none. */
    static native String sinkFactory(ByteBuffer handle);

    static void requireHeavyweight(Component component) {
        // Before it is displayable AWT cannot tell; a Swing component is always lightweight.
        if (component.isLightweight() || component instanceof javax.swing.JComponent) {
            throw new IllegalArgumentException("a heavyweight component (e.g. java.awt.Canvas) is needed, not "
                    + component.getClass().getName());
        }
    }

    /*
     * Outside the monitor: adding and removing listeners takes AWT's tree lock, which AWT holds
     * while it dispatches the hierarchy events that end in bind. A listener left behind by
     * racing calls only costs a reference; it binds nothing that is not the current component.
     */
    private void moveBinder(Component from, Component to) {
        if (from == to) {
            return;
        }
        if (from != null) {
            from.removeHierarchyListener(binder);
        }
        if (to != null) {
            to.addHierarchyListener(binder);
        }
    }
}
