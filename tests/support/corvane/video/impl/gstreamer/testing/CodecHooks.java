package corvane.video.impl.gstreamer.testing;

import corvane.video.impl.gstreamer.GstVideoSystem;

/** What this machine's GStreamer says about a stream format (caps in GStreamer's syntax). */
public final class CodecHooks {
    static {
        GstVideoSystem.initialize();
        System.loadLibrary("jnmtesthooks");
    }

    private CodecHooks() {}

    /** The description a missing-plugin message gives for a decoder of these caps. */
    public static native String decoderDescription(String caps);

    /** The plugin files of the decoders, demuxers and parsers that accept these caps. */
    public static native String[] pluginFilesFor(String caps);
}
