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
