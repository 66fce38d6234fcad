package corvane.video.impl.gstreamer.testing;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.HashMap;
import java.util.Map;
import java.util.Set;

/**
 * A GStreamer plugin set without some plugins, for a child JVM: a folder of links to the
 * installed plugin files less the hidden ones, and a registry file of its own so that the
 * machine's registry is neither used nor touched.
 */
public final class HiddenPlugins {
    /** Every plugin that can decode H.264 on a Debian system. */
    public static final Set<String> H264_DECODERS = Set.of("libgstlibav.so", "libgstopenh264.so",
            "libgstva.so", "libgstvaapi.so", "libgstnvcodec.so", "libgstv4l2codecs.so", "libgstqsv.so",
            "libgstmsdk.so", "libgstvulkan.so");

    private HiddenPlugins() {}

    /** The environment of a child whose GStreamer sees the installed plugins less {@code hidden}. */
    public static Map<String, String> without(Set<String> hidden, Path dir) throws IOException {
        String installed = System.getenv("JNM_GST_PLUGIN_DIR");
        assertTrue(installed != null && Files.isDirectory(Paths.get(installed)),
                "JNM_GST_PLUGIN_DIR (GStreamer's plugin folder) not set: " + installed);
        Path plugins = Files.createDirectories(dir.resolve("plugins"));
        int linked = 0;
        try (DirectoryStream<Path> files = Files.newDirectoryStream(Paths.get(installed), "*.so")) {
            for (Path f : files) {
                if (!hidden.contains(f.getFileName().toString())) {
                    Files.createSymbolicLink(plugins.resolve(f.getFileName()), f);
                    linked++;
                }
            }
        }
        assertTrue(linked > 20, "only " + linked + " plugins in " + installed);
        Map<String, String> env = new HashMap<>();
        env.put("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.toString());
        env.put("GST_PLUGIN_SYSTEM_PATH", plugins.toString());
        env.put("GST_PLUGIN_PATH_1_0", null);
        env.put("GST_PLUGIN_PATH", null);
        env.put("GST_REGISTRY_1_0", dir.resolve("registry.bin").toString());
        env.put("GST_REGISTRY", dir.resolve("registry.bin").toString());
        env.put("DISPLAY", null);
        return env;
    }
}
