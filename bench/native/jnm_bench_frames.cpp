/* Native side of the frame benchmarks: times the player's frame paths on a
 * native thread against memcpy and a streaming-store copy of the same
 * bytes, each started with its destination in the same cache state, and
 * switches a player's frame sink to unsynchronised output. */
#include <jni.h>

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/gstvideosink.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "jnm_decodingplayer.h"
#include "jnm_decodingplayer_copy.h"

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

gint64 nowNanos()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<gint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}


volatile unsigned char sinkByte;

/* Pushes everything out of the caches by reading a buffer several times
 * their size: afterwards every contender's source and destination are in
 * memory, none in cache. Reading only, so that it leaves no dirty lines
 * whose write-back the next contender would pay for. */
struct Evictor {
  std::vector<unsigned char> buffer;
  explicit Evictor(gsize bytes) : buffer(bytes, 1) {}
  void run()
  {
    unsigned acc = 0;
    for (gsize i = 0; i < buffer.size(); i += 64)
      acc += buffer[i];
    sinkByte = static_cast<unsigned char>(acc);
  }
};

enum { FRAME_PATH, PLAIN_COPY, STREAM_COPY, CONTENDERS };

struct FrameRun {
  GstElement *sink;
  int width, height, frames, warmup;
  gsize evictBytes;
  JavaVM *vm;
  jbyteArray target;  /* a global reference: the copies' destination */
  /* [state cold|warm][contender][frame] */
  std::vector<jlong> samples;
  bool ok = false;
};

bool setCaps(GstElement *sink, const char *format, int width, int height)
{
  gchar *text = g_strdup_printf("video/x-raw,format=%s,width=%d,height=%d,framerate=25/1", format, width, height);
  GstCaps *caps = gst_caps_from_string(text);
  g_free(text);
  gboolean accepted = GST_BASE_SINK_GET_CLASS(sink)->set_caps(GST_BASE_SINK(sink), caps);
  gst_caps_unref(caps);
  return accepted;
}

GstBuffer *patternBuffer(gsize size)
{
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (gsize i = 0; i < size; i++)
    map.data[i] = static_cast<guint8>(i * 7 + 3);
  gst_buffer_unmap(buffer, &map);
  return buffer;
}

gpointer runFramePath(gpointer data)
{
  auto *run = static_cast<FrameRun *>(data);
  gsize size = static_cast<gsize>(run->width) * run->height * 4;
  if (!setCaps(run->sink, "ABGR", run->width, run->height))
    return nullptr;
  GstBuffer *buffer = patternBuffer(size);
  GstMapInfo source;
  /* A read map can be shared with the frame path's own read map. */
  gst_buffer_map(buffer, &source, GST_MAP_READ);
  /* The copies write into the frame path's own array, pinned the same way,
   * so every contender writes to the same memory. The thread is attached
   * here, so the frame path finds it attached and leaves it so. */
  JNIEnv *env = nullptr;
  if (run->vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), nullptr) != JNI_OK)
    return nullptr;
  Evictor evictor(run->evictBytes);

  GstVideoSinkClass *videoSinkClass = GST_VIDEO_SINK_GET_CLASS(run->sink);
  GstVideoSink *videoSink = GST_VIDEO_SINK(run->sink);
  bool ok = true;
  auto op = [&](int which) {
    switch (which) {
    case FRAME_PATH:
      ok = videoSinkClass->show_frame(videoSink, buffer) == GST_FLOW_OK && ok;
      break;
    case PLAIN_COPY:
    case STREAM_COPY: {
      void *target = env->GetPrimitiveArrayCritical(run->target, nullptr);
      if (target == nullptr) {
        ok = false;
        break;
      }
      if (which == PLAIN_COPY)
        memcpy(target, source.data, size);
      else
        jnm_decodingplayer_stream_copy(target, source.data, size);
      __asm__ __volatile__("" ::: "memory");
      sinkByte = static_cast<unsigned char *>(target)[size / 2];
      env->ReleasePrimitiveArrayCritical(run->target, target, 0);
      break;
    }
    }
  };

  for (int i = 0; i < run->warmup; i++) {
    for (int c = 0; c < CONTENDERS; c++)
      op(c);
  }
  run->samples.assign(2 * CONTENDERS * run->frames, 0);
  /* Contender by contender within each frame, so that load from elsewhere
   * on the machine falls on all of them alike. Cold: the caches are swept
   * first. Warm: the same operation ran just before, untimed, so its source
   * and (for memcpy) its destination are in cache as far as they fit. */
  for (int f = 0; f < run->frames; f++) {
    /* The order rotates from frame to frame: whatever one operation leaves
     * behind falls on each contender alike. */
    for (int k = 0; k < CONTENDERS; k++) {
      int c = (k + f) % CONTENDERS;
      evictor.run();
      gint64 t0 = nowNanos();
      op(c);
      run->samples[(0 * CONTENDERS + c) * run->frames + f] = nowNanos() - t0;
    }
    for (int k = 0; k < CONTENDERS; k++) {
      int c = (k + f) % CONTENDERS;
      op(c);
      gint64 t0 = nowNanos();
      op(c);
      run->samples[(1 * CONTENDERS + c) * run->frames + f] = nowNanos() - t0;
    }
  }
  gst_buffer_unmap(buffer, &source);
  gst_buffer_unref(buffer);
  run->ok = ok;
  run->vm->DetachCurrentThread();
  return nullptr;
}

/* The direct sink: map, wrap the plane, call Java, unmap. */
gpointer runDirectPath(gpointer data)
{
  auto *run = static_cast<FrameRun *>(data);
  gsize size = static_cast<gsize>(run->width) * run->height * 4;
  if (!setCaps(run->sink, "BGRx", run->width, run->height))
    return nullptr;
  GstBuffer *buffer = patternBuffer(size);
  GstVideoSinkClass *videoSinkClass = GST_VIDEO_SINK_GET_CLASS(run->sink);
  GstVideoSink *videoSink = GST_VIDEO_SINK(run->sink);
  bool ok = true;
  for (int i = 0; i < run->warmup; i++)
    ok = videoSinkClass->show_frame(videoSink, buffer) == GST_FLOW_OK && ok;
  run->samples.assign(run->frames, 0);
  for (int f = 0; f < run->frames; f++) {
    gint64 t0 = nowNanos();
    ok = videoSinkClass->show_frame(videoSink, buffer) == GST_FLOW_OK && ok;
    run->samples[f] = nowNanos() - t0;
  }
  gst_buffer_unref(buffer);
  run->ok = ok;
  return nullptr;
}

jlongArray measureOn(JNIEnv *env, jobject handle, GThreadFunc body, jint width, jint height, jint frames,
                     jint warmup, jlong evictBytes, jbyteArray target)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return nullptr;
  JavaVM *vm = nullptr;
  env->GetJavaVM(&vm);
  auto targetRef = target != nullptr ? static_cast<jbyteArray>(env->NewGlobalRef(target)) : nullptr;
  FrameRun run{sink, width, height, frames, warmup, static_cast<gsize>(evictBytes), vm, targetRef, {}};
  GThread *thread = g_thread_new("jnm-bench-frames", body, &run);
  g_thread_join(thread);
  if (targetRef != nullptr)
    env->DeleteGlobalRef(targetRef);
  gst_object_unref(sink);
  if (!run.ok)
    return nullptr;
  jlongArray result = env->NewLongArray(static_cast<jsize>(run.samples.size()));
  if (result != nullptr)
    env->SetLongArrayRegion(result, 0, static_cast<jsize>(run.samples.size()), run.samples.data());
  return result;
}

}  // namespace

/* Times `frames` calls of the byte[] sink's show_frame for width × height
 * ABGR frames, of memcpy and of a streaming-store copy of the same bytes
 * into `target` (the frame path's own array),
 * each once with the caches swept first (cold) and once right after the
 * same operation (warm), on a new native thread. Returns the times in
 * nanoseconds as [cold|warm][frame path|memcpy|stream copy][frame], or null
 * on failure. */
extern "C" JNIEXPORT jlongArray JNICALL
Java_corvane_video_impl_gstreamer_bench_FramePathBench_measure(JNIEnv *env, jclass, jobject handle, jint width,
                                                               jint height, jint frames, jint warmup,
                                                               jlong evictBytes, jbyteArray target)
{
  return measureOn(env, handle, runFramePath, width, height, frames, warmup, evictBytes, target);
}

/* Times `frames` calls of the direct sink's show_frame for BGRx frames. */
extern "C" JNIEXPORT jlongArray JNICALL
Java_corvane_video_impl_gstreamer_bench_FramePathBench_measureDirect(JNIEnv *env, jclass, jobject handle,
                                                                     jint width, jint height, jint frames,
                                                                     jint warmup)
{
  return measureOn(env, handle, runDirectPath, width, height, frames, warmup, 0, nullptr);
}

/* The benchmark-only switch: the frame sink's clock synchronisation. */
extern "C" JNIEXPORT jboolean JNICALL
Java_corvane_video_impl_gstreamer_bench_PlaybackChild_setSync(JNIEnv *env, jclass, jobject handle, jboolean sync)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return JNI_FALSE;
  g_object_set(sink, "sync", sync ? TRUE : FALSE, nullptr);
  gst_object_unref(sink);
  return JNI_TRUE;
}
