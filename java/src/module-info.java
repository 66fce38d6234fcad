/**
 * Media playback through GStreamer 1.0: {@link corvane.video.impl.gstreamer.GstMediaDecodingPlayer}
 * plays any URI that GStreamer's {@code playbin} accepts into an AWT component, Java arrays,
 * direct buffers or a Java {@code AudioSink}; {@link corvane.video.impl.gstreamer.FrameGrabber}
 * takes single frames. The native half, {@code libjnmgst.so}, is loaded from
 * {@code java.library.path} (Debian's default includes {@code /usr/lib/jni}) or beside the jar.
 */
module corvane.video.impl.gstreamer {
    // Frames and windows are AWT types (BufferedImage, Component) and audio formats are
    // Java Sound's, all in the public API: a module that reads this one reads those too.
    requires transitive java.desktop;

    exports corvane.video.impl.gstreamer;
    exports tev.media;
}
