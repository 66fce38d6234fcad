/* Test hook: drives a player's frame sink the way its streaming thread does,
 * with caps and buffers a test chooses, on native threads that the JVM has
 * never seen. It calls the real sink's set_caps and show_frame virtual
 * methods, so everything from there on (the player's frame handlers, the
 * calls into Java) is the library's own code. */
#include <jni.h>

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>

#include <cstring>
#include <string>

#include "jnm_decodingplayer.h"

namespace {

GstElement *frameSinkOf(JNIEnv *env, jobject handle)
{
  auto *player = static_cast<JnmDecodingPlayer *>(env->GetDirectBufferAddress(handle));
  if (player == nullptr || player->playbin == nullptr)
    return nullptr;
  GstElement *sink = nullptr;
  g_object_get(player->playbin, "video-sink", &sink, nullptr);
  return sink;
}

gboolean setCaps(GstElement *sink, const std::string &text)
{
  GstCaps *caps = gst_caps_from_string(text.c_str());
  if (caps == nullptr)
    return FALSE;
  gboolean accepted = GST_BASE_SINK_GET_CLASS(sink)->set_caps(GST_BASE_SINK(sink), caps);
  gst_caps_unref(caps);
  return accepted;
}

/* A buffer of `size` bytes, all `fill`, split over `memories` blocks. */
GstBuffer *makeBuffer(gsize size, guint8 fill, int memories)
{
  GstBuffer *buffer = gst_buffer_new();
  if (memories < 1)
    memories = 1;
  gsize done = 0;
  for (int i = 0; i < memories; i++) {
    gsize part = i == memories - 1 ? size - done : size / memories;
    GstMemory *memory = gst_allocator_alloc(nullptr, part, nullptr);
    GstMapInfo map;
    gst_memory_map(memory, &map, GST_MAP_WRITE);
    memset(map.data, fill, part);
    gst_memory_unmap(memory, &map);
    gst_buffer_append_memory(buffer, memory);
    done += part;
  }
  return buffer;
}

GstFlowReturn showFrame(GstElement *sink, GstBuffer *buffer)
{
  return GST_VIDEO_SINK_GET_CLASS(sink)->show_frame(GST_VIDEO_SINK(sink), buffer);
}

template <typename Body>
void onNativeThread(Body &&body)
{
  struct Job {
    Body *body;
    static gpointer run(gpointer data)
    {
      (*static_cast<Job *>(data)->body)();
      return nullptr;
    }
  } job{&body};
  GThread *thread = g_thread_new("jnm-test-stream", &Job::run, &job);
  g_thread_join(thread);
}

std::string utf(JNIEnv *env, jstring text)
{
  const char *chars = env->GetStringUTFChars(text, nullptr);
  std::string copy = chars != nullptr ? chars : "";
  if (chars != nullptr)
    env->ReleaseStringUTFChars(text, chars);
  return copy;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL
Java_corvane_video_impl_gstreamer_testing_FrameHooks_setCaps(JNIEnv *env, jclass, jobject handle, jstring caps)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return -1;
  std::string text = utf(env, caps);
  gboolean accepted = FALSE;
  onNativeThread([&] { accepted = setCaps(sink, text); });
  gst_object_unref(sink);
  return accepted ? 1 : 0;
}

extern "C" JNIEXPORT jint JNICALL
Java_corvane_video_impl_gstreamer_testing_FrameHooks_showFrame(JNIEnv *env, jclass, jobject handle, jint size,
                                                               jint fill, jint memories)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return -100;
  GstBuffer *buffer = makeBuffer(static_cast<gsize>(size), static_cast<guint8>(fill), memories);
  GstFlowReturn flow = GST_FLOW_OK;
  onNativeThread([&] { flow = showFrame(sink, buffer); });
  gst_buffer_unref(buffer);
  gst_object_unref(sink);
  return flow;
}

/* One native thread that, `rounds` times, sets `caps` and shows
 * `framesPerRound` frames of `size` bytes. Returns how many frames got a
 * flow other than OK. */
extern "C" JNIEXPORT jint JNICALL
Java_corvane_video_impl_gstreamer_testing_FrameHooks_stream(JNIEnv *env, jclass, jobject handle, jstring caps,
                                                            jint size, jint rounds, jint framesPerRound)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return -1;
  std::string text = utf(env, caps);
  GstBuffer *buffer = makeBuffer(static_cast<gsize>(size), 0x5a, 1);
  int failed = 0;
  onNativeThread([&] {
    for (int r = 0; r < rounds; r++) {
      setCaps(sink, text);
      for (int f = 0; f < framesPerRound; f++) {
        if (showFrame(sink, buffer) != GST_FLOW_OK)
          failed++;
      }
    }
  });
  gst_buffer_unref(buffer);
  gst_object_unref(sink);
  return failed;
}

/* The sink's show_frame with one `size`-byte frame whose bytes follow the
 * pattern of FrameHooks.pattern(i, seed), held in a memory that starts
 * `offset` bytes into its allocation, so that the data pointer is as
 * misaligned as the test wants. */
extern "C" JNIEXPORT jint JNICALL
Java_corvane_video_impl_gstreamer_testing_FrameHooks_showPatternFrame(JNIEnv *env, jclass, jobject handle,
                                                                      jint size, jint offset, jint seed)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return -100;
  gsize whole = static_cast<gsize>(size) + static_cast<gsize>(offset);
  GstMemory *memory = gst_allocator_alloc(nullptr, whole, nullptr);
  GstMapInfo map;
  gst_memory_map(memory, &map, GST_MAP_WRITE);
  memset(map.data, 0xee, whole);
  for (gsize i = 0; i < static_cast<gsize>(size); i++)
    map.data[offset + i] = static_cast<guint8>(((i * G_GUINT64_CONSTANT(0x9E3779B1)) >> 16) ^ seed);
  gst_memory_unmap(memory, &map);
  GstBuffer *buffer = gst_buffer_new();
  gst_buffer_append_memory(buffer, gst_memory_share(memory, offset, size));
  gst_memory_unref(memory);
  GstFlowReturn flow = GST_FLOW_OK;
  onNativeThread([&] { flow = showFrame(sink, buffer); });
  gst_buffer_unref(buffer);
  gst_object_unref(sink);
  return flow;
}

/* Live instances of the type named `typeName` (a GObject or mini-object type,
 * e.g. "JnmDirectSink" or "GstBuffer"), counted from the creations and
 * removals GStreamer's leaks tracer reports from the first call on; needs
 * GST_TRACERS=leaks, else -1. Every call takes the tracer's checkpoint for
 * all types at once, so the counts of every type seen are kept here. */
extern "C" JNIEXPORT jlong JNICALL
Java_corvane_video_impl_gstreamer_testing_FrameHooks_liveObjects(JNIEnv *env, jclass, jstring typeName)
{
  static bool tracking = false;
  static GHashTable *live = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  GstObject *leaks = nullptr;
  GList *tracers = gst_tracing_get_active_tracers();
  for (GList *t = tracers; t != nullptr; t = t->next) {
    if (leaks == nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0)
      leaks = GST_OBJECT(gst_object_ref(t->data));
  }
  g_list_free_full(tracers, gst_object_unref);
  if (leaks == nullptr)
    return -1;
  if (!tracking) {
    g_signal_emit_by_name(leaks, "activity-start-tracking");
    tracking = true;
  }
  GstStructure *checkpoint = nullptr;
  g_signal_emit_by_name(leaks, "activity-get-checkpoint", &checkpoint);
  gst_object_unref(leaks);
  if (checkpoint == nullptr)
    return -1;
  const char *lists[2] = {"objects-created-list", "objects-removed-list"};
  for (int l = 0; l < 2; l++) {
    const GValue *list = gst_structure_get_value(checkpoint, lists[l]);
    guint size = list != nullptr && GST_VALUE_HOLDS_LIST(list) ? gst_value_list_get_size(list) : 0;
    for (guint i = 0; i < size; i++) {
      const GValue *entry = gst_value_list_get_value(list, i);
      auto *info = GST_VALUE_HOLDS_STRUCTURE(entry) ? gst_value_get_structure(entry) : nullptr;
      const char *name = info != nullptr ? gst_structure_get_string(info, "type-name") : nullptr;
      if (name == nullptr)
        continue;
      auto count = static_cast<gssize>(GPOINTER_TO_SIZE(g_hash_table_lookup(live, name)));
      count += l == 0 ? 1 : -1;
      /* The table keeps its own key and frees this copy when it has one. */
      g_hash_table_insert(live, g_strdup(name), GSIZE_TO_POINTER(static_cast<gsize>(count)));
    }
  }
  gst_structure_free(checkpoint);
  const char *wanted = env->GetStringUTFChars(typeName, nullptr);
  if (wanted == nullptr)
    return -1;
  jlong count = static_cast<jlong>(static_cast<gssize>(GPOINTER_TO_SIZE(g_hash_table_lookup(live, wanted))));
  env->ReleaseStringUTFChars(typeName, wanted);
  return count;
}

/* Asks the player's frame sink, as a decoder does before it allocates, how
 * it takes buffers of `caps`: 1 when the answer lists the video meta (the
 * sink reads strides and offsets from it, so padded frames can be handed
 * over as they are), 0 when not (or the sink does not answer such queries),
 * -1 when the query failed, -100 no sink. */
extern "C" JNIEXPORT jint JNICALL
Java_corvane_video_impl_gstreamer_testing_FrameHooks_offersVideoMeta(JNIEnv *env, jclass, jobject handle,
                                                                     jstring caps)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return -100;
  const char *text = env->GetStringUTFChars(caps, nullptr);
  GstCaps *parsed = text != nullptr ? gst_caps_from_string(text) : nullptr;
  if (text != nullptr)
    env->ReleaseStringUTFChars(caps, text);
  jint result = -1;
  if (parsed != nullptr) {
    /* Through the base class's own hook, as for set_caps above: the sink
     * need not be playing, and its pad would refuse the query until then. */
    GstQuery *query = gst_query_new_allocation(parsed, TRUE);
    auto propose = GST_BASE_SINK_GET_CLASS(sink)->propose_allocation;
    if (propose == nullptr)
      result = 0;
    else if (propose(GST_BASE_SINK(sink), query))
      result = gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr) ? 1 : 0;
    gst_query_unref(query);
    gst_caps_unref(parsed);
  }
  gst_object_unref(sink);
  return result;
}

namespace {

/* Set when a watched buffer is finalized. */
void noteFreed(gpointer freed, GstMiniObject *)
{
  g_atomic_int_inc(static_cast<gint *>(freed));
}

/* An acquire on a thread of its own, to see whether and when it returns. */
struct PendingAcquire {
  GstBufferPool *pool;
  GstBuffer *buffer = nullptr;
  GstFlowReturn result = GST_FLOW_ERROR;
  gint done = 0;
  GThread *thread = nullptr;

  explicit PendingAcquire(GstBufferPool *p) : pool(p)
  {
    thread = g_thread_new("jnm-acquire", [](gpointer data) -> gpointer {
      auto *self = static_cast<PendingAcquire *>(data);
      self->result = gst_buffer_pool_acquire_buffer(self->pool, &self->buffer, nullptr);
      g_atomic_int_set(&self->done, 1);
      return nullptr;
    }, this);
  }
  /* Whether it has returned within `ms`. */
  bool returnedWithin(int ms)
  {
    for (int i = 0; i < ms && !g_atomic_int_get(&done); i++)
      g_usleep(1000);
    return g_atomic_int_get(&done) != 0;
  }
  /* A wait that never ended is ended by a flush, so a failing check
   * reports instead of hanging. */
  ~PendingAcquire()
  {
    if (!returnedWithin(0))
      gst_buffer_pool_set_flushing(pool, TRUE);
    g_thread_join(thread);
    if (buffer != nullptr && result != GST_FLOW_OK)
      gst_buffer_unref(buffer);
  }
};

std::string poolReport(GstElement *sink, GstCaps *caps)
{
  auto propose = GST_BASE_SINK_GET_CLASS(sink)->propose_allocation;
  if (propose == nullptr)
    return "pool=0";
  GstQuery *query = gst_query_new_allocation(caps, TRUE);
  std::string report;
  if (!propose(GST_BASE_SINK(sink), query) ||
      gst_query_get_n_allocation_pools(query) == 0) {
    gst_query_unref(query);
    return "pool=0";
  }
  GstBufferPool *pool = nullptr;
  guint size = 0;
  gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, nullptr, nullptr);
  gst_query_unref(query);
  report += "pool=1";
  /* Configured as a decoder would, with a limit of three frames. */
  GstStructure *config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, caps, size, 0, 3);
  gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
  if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
    gst_object_unref(pool);
    return report + " configured=0";
  }
  GstBuffer *b[3] = {};
  for (auto &buffer : b)
    gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr);
  report += std::string(" meta=") + (gst_buffer_get_video_meta(b[0]) != nullptr ? "1" : "0");
  gint freed = 0;
  for (auto *buffer : b)
    gst_mini_object_weak_ref(GST_MINI_OBJECT(buffer), noteFreed, &freed);
  /* Returned in the order 0, 1, 2: the last one returned comes back first. */
  GstBuffer *first = b[2], *second = b[1];
  for (auto *buffer : b)
    gst_buffer_unref(buffer);
  gst_buffer_pool_acquire_buffer(pool, &b[0], nullptr);
  gst_buffer_pool_acquire_buffer(pool, &b[1], nullptr);
  gst_buffer_pool_acquire_buffer(pool, &b[2], nullptr);
  report += std::string(" last-first=") + (b[0] == first && b[1] == second ? "1" : "0");

  /* All three out: no fourth without waiting; a waiting acquire gets the
   * next one returned, and only then. */
  GstBufferPoolAcquireParams noWait = {};
  noWait.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
  GstBuffer *extra = nullptr;
  GstFlowReturn r = gst_buffer_pool_acquire_buffer(pool, &extra, &noWait);
  report += " at-limit=" + std::to_string(r == GST_FLOW_EOS ? 1 : 0);
  if (extra != nullptr)
    gst_buffer_unref(extra);
  {
    PendingAcquire waiting(pool);
    bool early = waiting.returnedWithin(100);
    GstBuffer *handedBack = b[1];
    gst_buffer_unref(b[1]);
    bool after = waiting.returnedWithin(5000);
    report += std::string(" waits=") + (!early && after && waiting.result == GST_FLOW_OK &&
                                                waiting.buffer == handedBack ? "1" : "0");
    b[1] = waiting.buffer;
  }
  /* A flush ends a wait. */
  {
    PendingAcquire waiting(pool);
    bool early = waiting.returnedWithin(100);
    gst_buffer_pool_set_flushing(pool, TRUE);
    bool after = waiting.returnedWithin(5000);
    report += std::string(" flush-ends-wait=") + (!early && after && waiting.result == GST_FLOW_FLUSHING ? "1" : "0");
    if (waiting.buffer != nullptr)
      gst_buffer_unref(waiting.buffer);
    gst_buffer_pool_set_flushing(pool, FALSE);
  }
  /* Stopped with a frame still out: everything is freed once it is back. */
  gst_buffer_unref(b[0]);
  gst_buffer_unref(b[1]);
  gst_buffer_pool_set_active(pool, FALSE);
  int beforeLast = g_atomic_int_get(&freed);
  gst_buffer_unref(b[2]);
  gst_object_unref(pool);
  report += " freed=" + std::to_string(beforeLast) + "+" + std::to_string(g_atomic_int_get(&freed) - beforeLast);
  return report;
}

}  // namespace

/* Drives the pool that the frame sink offers decoders for `caps` the way a
 * decoder does, and says what it saw, as "key=value" words (see
 * FrameHooks.poolReport). */
extern "C" JNIEXPORT jstring JNICALL
Java_corvane_video_impl_gstreamer_testing_FrameHooks_poolReport(JNIEnv *env, jclass, jobject handle, jstring caps)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return env->NewStringUTF("sink=0");
  GstCaps *parsed = gst_caps_from_string(utf(env, caps).c_str());
  std::string report = parsed != nullptr ? poolReport(sink, parsed) : "caps=0";
  if (parsed != nullptr)
    gst_caps_unref(parsed);
  gst_object_unref(sink);
  return env->NewStringUTF(report.c_str());
}
