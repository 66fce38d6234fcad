/* Native side of the frame benchmarks: times the player's frame path on a
 * native thread against a plain memcpy of the same bytes, and switches a
 * player's frame sink to unsynchronised output. */
#include <jni.h>

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/gstvideosink.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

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

gint64 nowNanos()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<gint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct FrameRun {
  GstElement *sink;
  int width, height, frames, warmup;
  std::vector<jlong> samples;  /* frames frame-path times, then frames memcpy times */
  bool ok = false;
};

volatile unsigned char memcpySink;

gpointer runFramePath(gpointer data)
{
  auto *run = static_cast<FrameRun *>(data);
  gsize size = static_cast<gsize>(run->width) * run->height * 4;
  gchar *capsText = g_strdup_printf("video/x-raw,format=ABGR,width=%d,height=%d,framerate=25/1",
                                    run->width, run->height);
  GstCaps *caps = gst_caps_from_string(capsText);
  g_free(capsText);
  gboolean accepted = GST_BASE_SINK_GET_CLASS(run->sink)->set_caps(GST_BASE_SINK(run->sink), caps);
  gst_caps_unref(caps);
  if (!accepted)
    return nullptr;

  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo source;
  gst_buffer_map(buffer, &source, GST_MAP_WRITE);
  for (gsize i = 0; i < size; i++)
    source.data[i] = static_cast<guint8>(i * 7 + 3);
  gst_buffer_unmap(buffer, &source);
  /* A read map can be shared with the frame path's own read map. */
  gst_buffer_map(buffer, &source, GST_MAP_READ);
  auto *target = static_cast<unsigned char *>(malloc(size));
  memset(target, 0, size);

  GstVideoSinkClass *videoSinkClass = GST_VIDEO_SINK_GET_CLASS(run->sink);
  GstVideoSink *videoSink = GST_VIDEO_SINK(run->sink);
  auto framePath = [&] { return videoSinkClass->show_frame(videoSink, buffer) == GST_FLOW_OK; };
  auto plainCopy = [&] {
    memcpy(target, source.data, size);
    __asm__ __volatile__("" ::: "memory");
    memcpySink = target[size / 2];
  };

  bool ok = true;
  for (int i = 0; i < run->warmup; i++) {
    ok = framePath() && ok;
    plainCopy();
  }
  /* Alternate in short blocks, so that load from elsewhere on the machine
   * falls on both sides alike. */
  const int block = 10;
  run->samples.assign(2 * run->frames, 0);
  for (int done = 0; done < run->frames; done += block) {
    int n = run->frames - done < block ? run->frames - done : block;
    for (int i = 0; i < n; i++) {
      gint64 t0 = nowNanos();
      ok = framePath() && ok;
      run->samples[done + i] = nowNanos() - t0;
    }
    for (int i = 0; i < n; i++) {
      gint64 t0 = nowNanos();
      plainCopy();
      run->samples[run->frames + done + i] = nowNanos() - t0;
    }
  }
  free(target);
  gst_buffer_unmap(buffer, &source);
  gst_buffer_unref(buffer);
  run->ok = ok;
  return nullptr;
}

}  // namespace

/* Times `frames` calls of the sink's show_frame for width × height ABGR
 * frames (after `warmup` untimed ones) and as many memcpy calls of the same
 * bytes into one reused buffer, on a new native thread. Returns the per-call
 * times in nanoseconds, frame path first, or null on failure. */
extern "C" JNIEXPORT jlongArray JNICALL
Java_corvane_video_impl_gstreamer_bench_FramePathBench_measure(JNIEnv *env, jclass, jobject handle, jint width,
                                                               jint height, jint frames, jint warmup)
{
  GstElement *sink = frameSinkOf(env, handle);
  if (sink == nullptr)
    return nullptr;
  FrameRun run{sink, width, height, frames, warmup, {}};
  GThread *thread = g_thread_new("jnm-bench-frames", runFramePath, &run);
  g_thread_join(thread);
  gst_object_unref(sink);
  if (!run.ok)
    return nullptr;
  jlongArray result = env->NewLongArray(static_cast<jsize>(run.samples.size()));
  if (result != nullptr)
    env->SetLongArrayRegion(result, 0, static_cast<jsize>(run.samples.size()), run.samples.data());
  return result;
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
