/* GstVideoSystem.init: the one-time start of GStreamer inside the JVM. */
#include <gst/gst.h>

#include "jnm_bridge.h"

JNM_EXPORT void JNICALL Java_corvane_video_impl_gstreamer_GstVideoSystem_init(JNIEnv *env, jclass cls)
{
  /* The JVM owns SIGSEGV (it turns faults into NullPointerExceptions);
   * GStreamer's plugin loader would otherwise swap in its own handler. */
  gst_segtrap_set_enabled(FALSE);
  gst_init(nullptr, nullptr);
}
