package corvane.video.impl.gstreamer;

import java.io.IOException;
import java.net.MalformedURLException;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.Paths;
import java.util.Locale;
import tev.media.NativeMediaSystemException;

/* How the player's open overloads turn what they are given into a URI or a MediaSource. */
final class MediaSources {
    private MediaSources() {}

    /* The URI playbin reads itself for url (a file, HTTP), or null when Java must read it. */
    static String playbinUri(URL url) throws NativeMediaSystemException {
        String protocol = url.getProtocol().toLowerCase(Locale.ROOT);
        try {
            switch (protocol) {
                case "file":
                    return Paths.get(url.toURI()).toAbsolutePath().toUri().toString();
                case "http":
                case "https":
                    return url.toURI().toASCIIString();
                default:
                    return null;
            }
        } catch (URISyntaxException | IllegalArgumentException e) {
            throw new NativeMediaSystemException("not a valid " + protocol + " URL: " + url);
        }
    }

    static URL jarUrl(String uri) throws NativeMediaSystemException {
        try {
            return new URL(uri);
        } catch (MalformedURLException e) {
            throw new NativeMediaSystemException("not a valid jar: URL: " + uri + " (" + e.getMessage() + ")");
        }
    }

    static MediaSource url(URL url) throws NativeMediaSystemException {
        try {
            return MediaSource.of(url);
        } catch (IOException e) {
            throw new NativeMediaSystemException("cannot open " + url + ": " + e);
        }
    }

    static MediaSource channel(SeekableByteChannel channel) throws NativeMediaSystemException {
        try {
            return MediaSource.of(channel, "a SeekableByteChannel");
        } catch (IOException e) {
            throw new NativeMediaSystemException("cannot read the channel's size: " + e);
        }
    }
}
