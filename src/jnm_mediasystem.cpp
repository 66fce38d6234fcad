/* GstVideoSystem.init: the one-time start of GStreamer inside the JVM. */
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include "jnm_bridge.h"

/* Sinks that autovideosink must never pick inside a JVM. DirectFB's sink
 * (gstreamer1.0-plugins-bad), tried when there is no X display, starts a
 * thread that takes over the console and crashes the VM. */
static void jnm_mediasystem_demote_sinks()
{
  static const char *const unwanted[] = {"dfbvideosink"};
  for (const char *name : unwanted) {
    GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), name);
    if (feature == nullptr)
      continue;
    gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    gst_object_unref(feature);
  }
}

JNM_EXPORT void JNICALL Java_corvane_video_impl_gstreamer_GstVideoSystem_init(JNIEnv *env, jclass cls)
{
  /* The JVM owns SIGSEGV (it turns faults into NullPointerExceptions);
   * GStreamer's plugin loader would otherwise swap in its own handler. */
  gst_segtrap_set_enabled(FALSE);
  gst_init(nullptr, nullptr);
  /* Names of missing plugins come from the base utilities. */
  gst_pb_utils_init();
  jnm_mediasystem_demote_sinks();
}
