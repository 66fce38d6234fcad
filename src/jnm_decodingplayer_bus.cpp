/* The player's bus watch: runs on the player's loop thread, on its own
 * context, and turns pipeline messages into calls of the Java player. */
#include "jnm_decodingplayer.h"
#include "jnm_decodingplayer_control.h"
#include "jnm_decodingplayer_audiofx.h"
#include "jnm_decodingplayer_errors.h"
#include "jnm_decodingplayer_lost_errors.h"

#include <gst/video/videooverlay.h>

#include "jnm_decodingplayer_media.h"
#include "jnm_decodingplayer_queue.h"

// Dispatches each message of the pipeline's bus to the helpers that react to it and makes the
// opened, started, error and endOfStream calls to Java. jnm_decodingplayer_bus_callback is the
// entry; the static handlers above it do the longer cases. Order within a case matters: where the
// control queue is given a message, it comes last, so whatever it does next follows the reports
// for that message. A false return removes the watch, which happens after release, without a
// playbin, or once playbin has reached NULL.
static void jnm_decodingplayer_on_error(JnmDecodingPlayer *player, GstMessage *message)
{
  GError *error = nullptr;
  gchar *debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  gchar *owned = jnm_decodingplayer_missing_error_text(player, error);
  if (owned == nullptr) {
    if (error != nullptr)
      g_error_free(error);
    g_free(debug);
    return;
  }
  gchar *clearer = jnm_decodingplayer_media_error_text(player, message, error, debug);
  if (clearer == nullptr)
    clearer = jnm_decodingplayer_network_error_text(player, message, error, debug);
  if (clearer != nullptr) {
    g_free(owned);
    owned = clearer;
  }
  const char *text = owned;
  jnm_bridge_diag_print(JNM_DIAG_WARNING, "Error: %s %s\n", text, debug);
  jnm_decodingplayer_errors_report(player, message, error, debug, text);
  if (jnm_decodingplayer_control_first_error(player))
    jnm_decodingplayer_call(player, "error", "(Ljava/lang/String;)V",
                            [text](JNIEnv *env, jobject target, jmethodID method) {
                              JnmLocalRef string(env, jnm_bridge_jstring_from_utf8(env, text));
                              if (!string) {
                                jnm_bridge_clear_exception(env);
                                return;
                              }
                              env->CallVoidMethod(target, method, string.get());
                            });
  if (error != nullptr)
    g_error_free(error);
  g_free(owned);
  g_free(debug);
}

static gboolean jnm_decodingplayer_on_state_changed(JnmDecodingPlayer *player, GstMessage *message)
{
  // Every element inside the pipeline posts its own state changes; only playbin's speak for the
  // whole player.
  if (GST_MESSAGE_SRC(message) != GST_OBJECT(player->playbin))
    return TRUE;
  GstState oldState, newState, pending;
  gst_message_parse_state_changed(message, &oldState, &newState, &pending);
  if (oldState == GST_STATE_NULL && newState == GST_STATE_READY) {
    jnm_decodingplayer_call_void(player, "opened");
    return TRUE;
  }
  // This holds for each arrival in PLAYING, so Java hears "started" after a pause as well as at
  // the first start.
  if (newState == GST_STATE_PLAYING) {
    jnm_decodingplayer_call_void(player, "started");
    return TRUE;
  }
  if (newState == GST_STATE_NULL) {
    /* The loop is on the player's own context, so this quit reaches the
     * loop that runs it; the watch removes itself (open installs a new one
     * if the player is opened again). */
    g_main_loop_quit(player->loop);
    return FALSE;
  }
  return TRUE;
}

/* At the end the pipeline is held paused: an audio sink left PLAYING would
 * go on receiving silence in real time, and a recording sink would grow
 * without end. This runs on the loop thread, never a streaming thread. */
static void jnm_decodingplayer_on_eos(JnmDecodingPlayer *player)
{
  GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(player->playbin, &state, &pending, 0);
  // A pipeline still on its way to PLAYING counts too, or it would start running after its end.
  // One that is already paused is left as it is, and only the call below is made.
  if (state == GST_STATE_PLAYING || pending == GST_STATE_PLAYING) {
    // With this flag set, jnm_decodingplayer_control_on_state_changed does not report the coming
    // PAUSED to Java as a pause by the user.
    jnm_decodingplayer_queue_set_end_held(player, true);
    gst_element_set_state(player->playbin, GST_STATE_PAUSED);
    jnm_decodingplayer_queue_wait_settled(player);
  }
  jnm_decodingplayer_call_void(player, "endOfStream");
}

gboolean jnm_decodingplayer_bus_callback(GstBus *bus, GstMessage *message, gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  // Messages can still be queued when the player is released, and the handlers below use playbin
  // unchecked, so this test has to come first.
  if (jnm_decodingplayer_is_released(player) || player->playbin == nullptr)
    return G_SOURCE_REMOVE;

  if (gst_is_video_overlay_prepare_window_handle_message(message))
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)), player->windowHandle);
  // A message taken here reaches none of the cases below, the control queue included.
  if (jnm_decodingplayer_network_on_message(player, message))
    return TRUE;

  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_EOS:
    // This reports the final duration and stops the position ticks, so it must run before
    // endOfStream goes to Java.
    jnm_decodingplayer_control_on_eos(player);
    // When the media part takes the end over, the pipeline is not held and Java gets no
    // endOfStream.
    if (!jnm_decodingplayer_media_on_eos(player))
      jnm_decodingplayer_on_eos(player);
    jnm_decodingplayer_queue_on_message(player, message);
    return TRUE;
  case GST_MESSAGE_ERROR:
    if (!jnm_decodingplayer_lost_errors_arrived(player, message)) {
      // Errors held back earlier are reported before this one. Since only the first error after a
      // user's request passes jnm_decodingplayer_control_first_error, a held one is what Java
      // hears, not the later one. Each taken message comes with a reference that is dropped here.
      for (GstMessage *held : jnm_decodingplayer_lost_errors_take(player, message)) {
        jnm_decodingplayer_on_error(player, held);
        gst_message_unref(held);
      }
      jnm_decodingplayer_on_error(player, message);
    }
    jnm_decodingplayer_queue_on_message(player, message);
    return TRUE;
  case GST_MESSAGE_STATE_CHANGED: {
    // Runs first, so on a settled change to PLAYING Java gets pipelineState before started.
    jnm_decodingplayer_control_on_state_changed(player, message);
    // The result is kept instead of returned at once, because the queue must see the change to
    // NULL before the watch goes.
    gboolean keep = jnm_decodingplayer_on_state_changed(player, message);
    jnm_decodingplayer_queue_on_message(player, message);
    return keep;
  }
  case GST_MESSAGE_ASYNC_DONE:
    jnm_decodingplayer_media_on_prerolled(player, message);
    jnm_decodingplayer_control_on_async_done(player);
    jnm_decodingplayer_media_on_async_done(player, message);
    jnm_decodingplayer_queue_on_message(player, message);
    return TRUE;
  case GST_MESSAGE_DURATION_CHANGED:
    // Only arms a timer, and a further message while it runs changes nothing, so a burst leads to
    // one duration query.
    jnm_decodingplayer_control_on_duration_changed(player);
    return TRUE;
  case GST_MESSAGE_STEP_DONE:
    // A step command waits in the queue for this message, not for a settled state.
    jnm_decodingplayer_queue_on_message(player, message);
    return TRUE;
  case GST_MESSAGE_TAG:
    jnm_decodingplayer_media_on_tag(player, message);
    return TRUE;
  case GST_MESSAGE_BUFFERING:
    jnm_decodingplayer_media_on_buffering(player, message);
    return TRUE;
  case GST_MESSAGE_STREAM_START:
    jnm_decodingplayer_media_on_stream_start(player, message);
    return TRUE;
  case GST_MESSAGE_ELEMENT:
    // Anything that is not about a missing plugin is offered to the spectrum handler; if that
    // declines as well, the message is dropped.
    if (!jnm_decodingplayer_missing_handle(player, message))
      jnm_audiofx_on_element(player, message);
    return TRUE;
  default:
    return TRUE;
  }
}
