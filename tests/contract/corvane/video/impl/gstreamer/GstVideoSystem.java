package corvane.video.impl.gstreamer;

/** Starts the media framework. */
public final class GstVideoSystem {
    private GstVideoSystem() {}

    public static native void init();
}
