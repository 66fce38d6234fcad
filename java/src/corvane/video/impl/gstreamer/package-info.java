/**
 * Plays media through GStreamer 1.0 from Java: a player per media, its events, its video as
 * frames or in an AWT component's window, its audio to Java, and single frames on request.
 *
 * <h2>What to read first</h2>
 *
 * <ol>
 *   <li>{@link corvane.video.impl.gstreamer.GstMediaDecodingPlayer}: open a URI or a
 *       {@link java.nio.file.Path}, start, pause, seek, close. Its controls and what they do
 *       are listed in its description.
 *   <li>{@link corvane.video.impl.gstreamer.PlayerListener}: the events (opened, started,
 *       end of stream, errors, duration, position, buffering, tracks, tags).
 *   <li>An output, chosen before {@code open}: frames as {@code byte[]}
 *       ({@link corvane.video.impl.gstreamer.FrameListener}), frames over the decoder's own
 *       memory ({@link corvane.video.impl.gstreamer.DirectFrameListener}), an AWT component
 *       ({@code useOverlayOutput}), and audio to an {@link corvane.video.impl.gstreamer.AudioSink}
 *       such as {@link corvane.video.impl.gstreamer.JavaSoundAudioSink}.
 *   <li>{@link corvane.video.impl.gstreamer.FrameGrabber}: single frames at chosen positions,
 *       with no playback.
 * </ol>
 *
 * <p>The {@linkplain corvane.video.impl.gstreamer overview} has two whole programs, the same two
 * the README has.
 *
 * <h2>Threads</h2>
 *
 * <ul>
 *   <li>Every control of a player may be called from any thread: the application's, a
 *       listener's, a frame listener's or an audio sink's. Called from inside one of the
 *       library's callbacks it returns at once and takes effect after the callback has returned,
 *       in the order the calls were made; {@code close()} too.
 *   <li>{@link corvane.video.impl.gstreamer.PlayerListener} events arrive on the player's own
 *       loop thread, one at a time, in the order the pipeline reported them; keep them short.
 *   <li>Frame listeners run on GStreamer's video streaming thread, audio sinks on its audio
 *       thread; a frame is valid only during its call.
 *   <li>{@link corvane.video.impl.gstreamer.GstVideoSystem#initialize()} may be called from any
 *       thread, any number of times; players call it themselves.
 * </ul>
 *
 * <h2>Errors</h2>
 *
 * <ul>
 *   <li>{@code open(String)} throws {@link tev.media.NativeMediaSystemException} at once for a
 *       string that is not a URI or names a scheme nothing reads; {@code open(Path)} never for a
 *       file that does not exist.
 *   <li>Everything that fails later (a missing file, a refused connection, a missing decoder, a
 *       corrupt stream, an output that cannot open, a network that goes quiet) reaches the
 *       listener once per failure: {@link corvane.video.impl.gstreamer.PlayerListener#error(String)}
 *       with GStreamer's text, then
 *       {@link corvane.video.impl.gstreamer.PlayerListener#error(PlayerError)} with a
 *       {@link corvane.video.impl.gstreamer.PlayerError.Kind kind} to switch on and a message
 *       that names the file or host ({@code "No such file: /x/missing.mp4"},
 *       {@code "Connection refused: 127.0.0.1:8080"}). The player is then in
 *       {@link corvane.video.impl.gstreamer.PlayerState#ERROR}, and no other event arrives until
 *       the user's next request takes it out of that state.
 *   <li>A network stream that makes no progress for the player's
 *       {@linkplain corvane.video.impl.gstreamer.GstMediaDecodingPlayer#setNetworkTimeout
 *       network timeout} (15 s by default) fails with a
 *       {@link corvane.video.impl.gstreamer.PlayerError.Kind#NETWORK} error.
 *   <li>The library's own diagnostics go to standard output unless
 *       {@link corvane.video.impl.gstreamer.GstVideoSystem#setDiagnosticsToLogger(boolean)} or
 *       {@code -Djnm.diagnostics=logger} sends them to {@link java.lang.System.Logger}.
 * </ul>
 *
 * <h2>Frames and the clock</h2>
 *
 * <p>During playback the frame outputs are paced by the pipeline's clock, as the video would be
 * shown: a frame listener slower than the frame rate falls behind, and the pipeline then drops
 * frames that are late, so such a listener does not see every frame. A listener that returns
 * within a frame's time sees each frame shown, once.
 * {@link corvane.video.impl.gstreamer.FrameGrabber} never drops: it decodes exactly the frame at
 * each position it is asked for.
 */
package corvane.video.impl.gstreamer;
