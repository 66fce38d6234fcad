/* Test hooks that count live GStreamer objects by type with GStreamer's leaks
 * tracer (the process must run with GST_TRACERS=leaks set before gst_init),
 * and a pure-GStreamer open/play/close loop to measure what GStreamer itself
 * leaves behind per pipeline. */
#include <jni.h>

#include <glib.h>
#include <gst/gst.h>

#include <map>
#include <string>

#define HOOK(name) Java_corvane_video_impl_gstreamer_testing_LiveObjects_##name

namespace {

GstObject *leaks_tracer()
{
  GstObject *found = nullptr;
  GList *tracers = gst_tracing_get_active_tracers();
  for (GList *t = tracers; t != nullptr; t = t->next) {
    if (found == nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0)
      found = GST_OBJECT(gst_object_ref(t->data));
  }
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

std::string utf8(JNIEnv *env, jstring s)
{
  const jchar *chars = env->GetStringChars(s, nullptr);
  if (chars == nullptr)
    return std::string();
  gchar *text = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(chars), env->GetStringLength(s), nullptr,
                                nullptr, nullptr);
  env->ReleaseStringChars(s, chars);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

/* Waits up to `seconds` for the pipeline to reach `state`, or for an error. */
bool reach(GstElement *pipeline, GstState state, int seconds)
{
  if (gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE)
    return false;
  GstState now = GST_STATE_VOID_PENDING;
  GstStateChangeReturn r = gst_element_get_state(pipeline, &now, nullptr, seconds * GST_SECOND);
  return r != GST_STATE_CHANGE_FAILURE && r != GST_STATE_CHANGE_ASYNC && now == state;
}

}  // namespace

extern "C" {

/* Starts counting: objects created and destroyed from now on are reported by
 * checkpoint(). False without the leaks tracer. */
JNIEXPORT jboolean JNICALL HOOK(startTracking)(JNIEnv *, jclass)
{
  GstObject *leaks = leaks_tracer();
  if (leaks == nullptr)
    return JNI_FALSE;
  g_signal_emit_by_name(leaks, "activity-start-tracking");
  gst_object_unref(leaks);
  return JNI_TRUE;
}

/* The objects created and destroyed since the previous checkpoint (or since
 * tracking started), one line per type: "TYPE CREATED DESTROYED". Null
 * without the leaks tracer. */
JNIEXPORT jstring JNICALL HOOK(checkpoint)(JNIEnv *env, jclass)
{
  GstObject *leaks = leaks_tracer();
  if (leaks == nullptr)
    return nullptr;
  GstStructure *checkpoint = nullptr;
  g_signal_emit_by_name(leaks, "activity-get-checkpoint", &checkpoint);
  gst_object_unref(leaks);
  if (checkpoint == nullptr)
    return nullptr;
  std::map<std::string, std::pair<long, long>> counts;
  const char *lists[2] = {"objects-created-list", "objects-removed-list"};
  for (int l = 0; l < 2; l++) {
    const GValue *list = gst_structure_get_value(checkpoint, lists[l]);
    guint size = list != nullptr && GST_VALUE_HOLDS_LIST(list) ? gst_value_list_get_size(list) : 0;
    for (guint i = 0; i < size; i++) {
      const GValue *entry = gst_value_list_get_value(list, i);
      const GstStructure *info = GST_VALUE_HOLDS_STRUCTURE(entry) ? gst_value_get_structure(entry) : nullptr;
      const char *type = info != nullptr ? gst_structure_get_string(info, "type-name") : nullptr;
      if (type == nullptr)
        continue;
      auto &c = counts[type];
      (l == 0 ? c.first : c.second)++;
    }
  }
  gst_structure_free(checkpoint);
  GString *text = g_string_new(nullptr);
  for (const auto &c : counts)
    g_string_append_printf(text, "%s %ld %ld\n", c.first.c_str(), c.second.first, c.second.second);
  glong length = 0;
  gunichar2 *utf16 = g_utf8_to_utf16(text->str, -1, nullptr, &length, nullptr);
  g_string_free(text, TRUE);
  jstring result = utf16 != nullptr ? env->NewString(reinterpret_cast<const jchar *>(utf16), length) : nullptr;
  g_free(utf16);
  return result;
}

/* Opens `uri` in a bare playbin with fake sinks, plays it until PLAYING, and
 * closes it, `cycles` times. Returns the cycles that reached PLAYING. */
JNIEXPORT jint JNICALL HOOK(playbinCycles)(JNIEnv *env, jclass, jstring uri, jint cycles)
{
  std::string location = utf8(env, uri);
  jint played = 0;
  for (jint i = 0; i < cycles; i++) {
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    if (playbin == nullptr)
      return -1;
    gst_object_ref_sink(playbin);
    GstElement *video = gst_element_factory_make("fakesink", nullptr);
    GstElement *audio = gst_element_factory_make("fakesink", nullptr);
    if (video != nullptr)
      g_object_set(video, "sync", TRUE, nullptr);
    if (audio != nullptr)
      g_object_set(audio, "sync", TRUE, nullptr);
    g_object_set(playbin, "uri", location.c_str(), "video-sink", video, "audio-sink", audio, nullptr);
    if (reach(playbin, GST_STATE_PLAYING, 20))
      played++;
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
  }
  return played;
}

/* Ends GLib's idle pool threads now rather than after their idle timeout, so
 * that thread counts show threads that are really in use. */
JNIEXPORT void JNICALL HOOK(stopUnusedThreads)(JNIEnv *, jclass)
{
  g_thread_pool_stop_unused_threads();
}

}  // extern "C"
