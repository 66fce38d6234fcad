/* Streams that no installed plugin decodes. decodebin posts a missing-plugin
 * element message for each before playback goes on with the other streams
 * (or, when none is left, before its "missing a plug-in" error). Each
 * distinct description is reported to Java once, and an error that follows
 * for lack of a plugin names what was missing, so a user learns which codec
 * to install instead of seeing a black window or a bare "missing a plug-in". */
#include <gst/pbutils/pbutils.h>

#include <cstring>

#include "jnm_decodingplayer.h"

/* The descriptions seen so far, kept on the playbin: they live exactly as
 * long as the media they describe. Only the loop thread (the bus watch)
 * touches them. */
static GPtrArray *jnm_decodingplayer_missing_list(JnmDecodingPlayer *player, bool create)
{
  static GQuark quark = g_quark_from_static_string("jnm-missing-codecs");
  if (player->playbin == nullptr)
    return nullptr;
  auto *list = static_cast<GPtrArray *>(g_object_get_qdata(G_OBJECT(player->playbin), quark));
  if (list == nullptr && create) {
    list = g_ptr_array_new_with_free_func(g_free);
    g_object_set_qdata_full(G_OBJECT(player->playbin), quark, list,
                            reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
  }
  return list;
}

/* Set once the error for lack of a plugin has gone to Java. */
static GQuark jnm_decodingplayer_missing_reported_quark()
{
  static GQuark quark = g_quark_from_static_string("jnm-missing-reported");
  return quark;
}

static void jnm_decodingplayer_missing_notify(JnmDecodingPlayer *player, const gchar *description)
{
  jnm_decodingplayer_call(player, "missingCodec", "(Ljava/lang/String;)V",
                          [description](JNIEnv *env, jobject target, jmethodID method) {
                            JnmLocalRef string(env, jnm_bridge_jstring_from_utf8(env, description));
                            if (!string) {
                              jnm_bridge_clear_exception(env);
                              return;
                            }
                            env->CallVoidMethod(target, method, string.get());
                          });
}

bool jnm_decodingplayer_missing_handle(JnmDecodingPlayer *player, GstMessage *message)
{
  if (!gst_is_missing_plugin_message(message))
    return false;
  /* Only streams without a decoder (or demuxer) count; a URI scheme nobody
   * handles is the error's business alone. */
  const gchar *type = gst_structure_get_string(gst_message_get_structure(message), "type");
  if (g_strcmp0(type, "decoder") != 0)
    return true;
  gchar *description = gst_missing_plugin_message_get_description(message);
  if (description == nullptr)
    return true;
  GPtrArray *list = jnm_decodingplayer_missing_list(player, true);
  if (list == nullptr) {
    g_free(description);
    return true;
  }
  for (guint i = 0; i < list->len; i++) {
    if (strcmp(static_cast<const gchar *>(g_ptr_array_index(list, i)), description) == 0) {
      g_free(description);
      return true;
    }
  }
  g_ptr_array_add(list, description);
  jnm_decodingplayer_missing_notify(player, description);
  return true;
}

gchar *jnm_decodingplayer_missing_error_text(JnmDecodingPlayer *player, const GError *error)
{
  const gchar *text = error != nullptr && error->message != nullptr ? error->message : "";
  GPtrArray *list = jnm_decodingplayer_missing_list(player, false);
  if (list == nullptr || list->len == 0 || error == nullptr)
    return g_strdup(text);
  GObject *playbin = G_OBJECT(player->playbin);
  bool reported = g_object_get_qdata(playbin, jnm_decodingplayer_missing_reported_quark()) != nullptr;
  /* After the error for lack of a plugin, the demuxer whose pad was left
   * unlinked stops with a generic stream error: the same failure again,
   * which would only bury the useful message. */
  if (reported && error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_FAILED)
    return nullptr;
  bool forLackOfAPlugin = (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) ||
                          (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND);
  if (!forLackOfAPlugin)
    return g_strdup(text);
  g_object_set_qdata(playbin, jnm_decodingplayer_missing_reported_quark(), GINT_TO_POINTER(1));
  GString *out = g_string_new(text);
  g_string_append(out, " Missing: ");
  for (guint i = 0; i < list->len; i++) {
    if (i > 0)
      g_string_append(out, ", ");
    g_string_append(out, static_cast<const gchar *>(g_ptr_array_index(list, i)));
  }
  g_string_append_c(out, '.');
  return g_string_free(out, FALSE);
}
