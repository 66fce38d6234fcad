/* Test hook: adjusts a player's video sink, for tests that must see every
 * frame whatever the machine's load (no frame dropped for lateness) or that
 * run many passes of a clip quickly (no clock sync). */
#include <jni.h>

#include <gst/gst.h>

#include "jnm_decodingplayer.h"

extern "C" JNIEXPORT jboolean JNICALL
Java_corvane_video_impl_gstreamer_testing_MediaHooks_tuneVideoSink(JNIEnv *env, jclass, jobject handle,
                                                                   jboolean sync, jboolean dropLate)
{
  auto *player = static_cast<JnmDecodingPlayer *>(env->GetDirectBufferAddress(handle));
  if (player == nullptr || player->playbin == nullptr)
    return JNI_FALSE;
  GstElement *sink = nullptr;
  g_object_get(player->playbin, "video-sink", &sink, nullptr);
  if (sink == nullptr)
    return JNI_FALSE;
  g_object_set(sink, "sync", sync == JNI_TRUE, "qos", dropLate == JNI_TRUE, "max-lateness",
               static_cast<gint64>(dropLate == JNI_TRUE ? 20 * GST_MSECOND : -1), nullptr);
  gst_object_unref(sink);
  return JNI_TRUE;
}

#include <malloc.h>

/* Bytes the C heap has handed out and not had back: the native memory a
 * leak would show in, without the JVM's own heap or the allocator's
 * retention that the resident size also counts. */
extern "C" JNIEXPORT jlong JNICALL
Java_corvane_video_impl_gstreamer_testing_MediaHooks_mallocInUse(JNIEnv *, jclass)
{
  struct mallinfo2 info = mallinfo2();
  return static_cast<jlong>(info.uordblks + info.hblkhd);
}

/* Posts `count` tag messages on the player's bus at once, each with one
 * more global tag ("burst 0", "burst 1", ... under distinct tag names): the
 * kind of burst a demuxer and its decoders post at preroll, made exactly. */
extern "C" JNIEXPORT jboolean JNICALL
Java_corvane_video_impl_gstreamer_testing_MediaHooks_postTagBurst(JNIEnv *env, jclass, jobject handle, jint count)
{
  auto *player = static_cast<JnmDecodingPlayer *>(env->GetDirectBufferAddress(handle));
  if (player == nullptr || player->playbin == nullptr)
    return JNI_FALSE;
  static const char *const names[] = {GST_TAG_ORGANIZATION, GST_TAG_COPYRIGHT, GST_TAG_CONTACT,
                                      GST_TAG_LICENSE,      GST_TAG_COMPOSER,  GST_TAG_PERFORMER,
                                      GST_TAG_DESCRIPTION,  GST_TAG_LOCATION,  GST_TAG_KEYWORDS,
                                      GST_TAG_PUBLISHER,    GST_TAG_VERSION,   GST_TAG_ISRC};
  const jint total = static_cast<jint>(G_N_ELEMENTS(names));
  if (count < 1 || count > total)
    return JNI_FALSE;
  for (jint i = 0; i < count; i++) {
    gchar *value = g_strdup_printf("burst %d", i);
    GstTagList *tags = gst_tag_list_new(names[i], value, nullptr);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    g_free(value);
    gst_element_post_message(player->playbin, gst_message_new_tag(GST_OBJECT(player->playbin), tags));
  }
  return JNI_TRUE;
}

#include <cstring>

/* Holds every thread that adds a uridecodebin to a bin for a while, at the
 * debug line gst_bin_add writes once the child is in the bin: playbin sets
 * the source's URI only after that, so the pause opens up the moment in
 * which a state change of the pipeline would find a source with no URI. A
 * log function of GStreamer's own, for as long as a test needs it. */
static gint jnmSlowAddMicros = 0;

static void jnm_mediahooks_slow_add_log(GstDebugCategory *category, GstDebugLevel, const gchar *, const gchar *,
                                        gint, GObject *, GstDebugMessage *message, gpointer)
{
  if (std::strcmp(gst_debug_category_get_name(category), "GST_PARENTAGE") != 0)
    return;
  const gchar *text = gst_debug_message_get(message);
  gint micros = g_atomic_int_get(&jnmSlowAddMicros);
  if (micros > 0 && text != nullptr && std::strstr(text, "added element \"uridecodebin") != nullptr)
    g_usleep(micros);
}

extern "C" JNIEXPORT void JNICALL
Java_corvane_video_impl_gstreamer_testing_MediaHooks_slowSourceAdding(JNIEnv *, jclass, jint micros)
{
  static GstDebugLevel before = GST_LEVEL_NONE;
  bool installed = g_atomic_int_get(&jnmSlowAddMicros) > 0;
  if (micros > 0 && !installed) {
    GstDebugCategory *parentage = _gst_debug_get_category("GST_PARENTAGE");
    before = parentage != nullptr ? gst_debug_category_get_threshold(parentage) : GST_LEVEL_NONE;
    /* The default output would print every parentage line. */
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(jnm_mediahooks_slow_add_log, nullptr, nullptr);
    gst_debug_set_threshold_for_name("GST_PARENTAGE", GST_LEVEL_DEBUG);
  } else if (micros <= 0 && installed) {
    gst_debug_set_threshold_for_name("GST_PARENTAGE", before);
    gst_debug_remove_log_function(jnm_mediahooks_slow_add_log);
    gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
  }
  g_atomic_int_set(&jnmSlowAddMicros, micros > 0 ? micros : 0);
}
