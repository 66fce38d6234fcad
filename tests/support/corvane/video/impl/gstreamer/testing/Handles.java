package corvane.video.impl.gstreamer.testing;

import java.lang.reflect.Field;
import java.nio.ByteBuffer;

/**
 * Takes the native handle away from a Java wrapper so a test can drive the native methods
 * directly; the wrapper then no longer touches it (its close does nothing native).
 */
public final class Handles {
    private Handles() {}

    public static ByteBuffer take(Object owner) throws ReflectiveOperationException {
        Field f = owner.getClass().getDeclaredField("handle");
        f.setAccessible(true);
        ByteBuffer h = (ByteBuffer) f.get(owner);
        f.set(owner, null);
        return h;
    }
}
