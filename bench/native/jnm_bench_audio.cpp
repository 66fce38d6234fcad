/* Times JnmAudioSink's write, called from a native thread the way the ring
 * buffer thread calls it (the first call attaches and caches the thread),
 * against memcpy of the same bytes. */
#include <jni.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <gst/audio/gstaudiosink.h>

namespace {

double nowNanos()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

/* Returns {write ns per call, memcpy ns per call, bytes written in total},
 * each time the median over `rounds` rounds of `calls` calls. */
extern "C" JNIEXPORT jdoubleArray JNICALL
Java_corvane_video_impl_gstreamer_AudioWriteProbe_run(JNIEnv *env, jclass, jobject handle, jint bytes,
                                                       jint calls, jint rounds)
{
  auto *sink = static_cast<GstAudioSink *>(env->GetDirectBufferAddress(handle));
  if (sink == nullptr || bytes <= 0 || calls <= 0 || rounds <= 0)
    return nullptr;
  GstAudioSinkClass *klass = GST_AUDIO_SINK_GET_CLASS(sink);

  std::vector<guint8> source(static_cast<size_t>(bytes));
  for (size_t i = 0; i < source.size(); i++)
    source[i] = static_cast<guint8>(i * 31 + 7);
  std::vector<guint8> target(source.size());
  std::vector<double> writeTimes, copyTimes;
  double consumed = 0;

  std::thread ring([&] {
    for (int i = 0; i < calls; i++)  /* warm-up: attach, JIT */
      consumed += klass->write(sink, source.data(), static_cast<guint>(bytes));
    for (int r = 0; r < rounds; r++) {
      double t0 = nowNanos();
      for (int i = 0; i < calls; i++)
        consumed += klass->write(sink, source.data(), static_cast<guint>(bytes));
      writeTimes.push_back((nowNanos() - t0) / calls);

      t0 = nowNanos();
      for (int i = 0; i < calls; i++) {
        memcpy(target.data(), source.data(), source.size());
        /* Keep the copy: the compiler must assume the bytes are read. */
        asm volatile("" : : "r"(target.data()) : "memory");
      }
      copyTimes.push_back((nowNanos() - t0) / calls);
    }
  });
  ring.join();

  jdouble result[3] = {median(writeTimes), median(copyTimes), consumed};
  jdoubleArray array = env->NewDoubleArray(3);
  if (array != nullptr)
    env->SetDoubleArrayRegion(array, 0, 3, result);
  return array;
}
