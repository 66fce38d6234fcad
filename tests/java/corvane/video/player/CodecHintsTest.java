package corvane.video.player;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import corvane.video.impl.gstreamer.testing.CodecHooks;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The package jnm-play names for a missing codec, for the description GStreamer itself gives
 * of that codec, is one that really brings a decoder (or demuxer) for it on this machine: the
 * plugins that accept the format are looked up in GStreamer's registry and their files in
 * dpkg's.
 */
class CodecHintsTest {
    /**
     * The Debian packages that own the given files. dpkg knows them by their real path
     * (/usr/lib/...), whereas GStreamer may have loaded them through /lib, a link to it.
     */
    private static Set<String> owners(String[] files) throws IOException, InterruptedException {
        List<String> cmd = new ArrayList<>(List.of("dpkg-query", "-S"));
        for (String file : files) {
            cmd.add(Paths.get(file).toRealPath().toString());
        }
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(p.waitFor(30, TimeUnit.SECONDS), "dpkg-query did not end");
        Set<String> packages = new TreeSet<>();
        for (String line : out.split("\n")) {
            int colon = line.indexOf(": /");
            if (colon > 0) {
                for (String name : line.substring(0, colon).split(", ")) {
                    packages.add(name.replaceFirst(":.*$", ""));
                }
            }
        }
        return packages;
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "video/x-h264, stream-format=avc, alignment=au, profile=high | gstreamer1.0-libav",
        "video/x-h265, stream-format=hvc1, alignment=au               | gstreamer1.0-libav",
        "audio/mpeg, mpegversion=4, stream-format=raw                 | gstreamer1.0-libav",
        "video/mpeg, mpegversion=4, systemstream=false                | gstreamer1.0-libav",
        "video/mpeg, mpegversion=2, systemstream=false                | gstreamer1.0-libav",
        "video/x-wmv, wmvversion=3                                    | gstreamer1.0-libav",
        "audio/x-ac3                                                  | gstreamer1.0-libav",
        "audio/x-dts                                                  | gstreamer1.0-libav",
        "video/mpegts, systemstream=true                              | gstreamer1.0-plugins-bad",
        "video/mpeg, mpegversion=2, systemstream=true                 | gstreamer1.0-plugins-bad",
        "video/x-av1                                                  | gstreamer1.0-plugins-bad",
        "video/x-ms-asf                                               | gstreamer1.0-plugins-ugly",
        "audio/mpeg, mpegversion=1, layer=3                           | gstreamer1.0-plugins-good",
        "video/x-vp8                                                  | gstreamer1.0-plugins-good",
        "video/x-vp9                                                  | gstreamer1.0-plugins-good",
        "audio/x-flac, framed=true                                    | gstreamer1.0-plugins-good",
        "video/x-matroska                                             | gstreamer1.0-plugins-good",
        "video/quicktime                                              | gstreamer1.0-plugins-good",
        "video/x-theora                                               | gstreamer1.0-plugins-base",
        "audio/x-vorbis                                               | gstreamer1.0-plugins-base",
        "audio/x-opus                                                 | gstreamer1.0-plugins-base",
        "application/ogg                                              | gstreamer1.0-plugins-base",
    })
    void theHintNamesAPackageThatDecodesIt(String caps, String expected) throws Exception {
        String description = CodecHooks.decoderDescription(caps);
        assertNotNull(description, caps);
        assertEquals(expected, CodecHints.packageFor(description), "hint for \"" + description + "\"");

        String[] files = CodecHooks.pluginFilesFor(caps);
        assertTrue(files.length > 0, "no installed plugin accepts " + caps);
        Set<String> packages = owners(files);
        assertTrue(packages.contains(expected), "\"" + description + "\" (" + caps + ") is decoded by "
                + String.join(", ", files) + " from " + packages + ", not by " + expected);
    }

    @Test
    void aCodecNoPackageIsKnownForGetsNoHint() {
        assertNull(CodecHints.packageFor(CodecHooks.decoderDescription("video/x-nothing-known-here")));
        assertNull(CodecHints.packageFor(null));
    }
}
