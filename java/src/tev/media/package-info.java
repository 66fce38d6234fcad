/**
 * The exception type the media system throws across the native boundary:
 * {@link tev.media.NativeMediaSystemException}, raised by
 * {@link corvane.video.impl.gstreamer.GstMediaDecodingPlayer#open(String)} when a media cannot
 * be opened at all. Failures found later, while the media is read or played, are not thrown:
 * they reach {@link corvane.video.impl.gstreamer.PlayerListener#error(corvane.video.impl.gstreamer.PlayerError)}.
 */
package tev.media;
