/* JnmVideoSink: forwards caps and frames to the player's frame handlers. */
#include "jnm_videosink.h"

#include <gst/video/video.h>

G_DEFINE_TYPE(JnmVideoSink, jnm_videosink, GST_TYPE_VIDEO_SINK)

static GstStaticPadTemplate gstVideoSinkPadTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(JNM_VIDEOSINK_FORMAT)));

static gboolean jnm_videosink_set_caps(GstBaseSink *base, GstCaps *caps)
{
  return jnm_decodingplayer_set_caps(reinterpret_cast<JnmVideoSink *>(base)->player, caps);
}

static GstFlowReturn jnm_videosink_show_frame(GstVideoSink *base, GstBuffer *buffer)
{
  return jnm_decodingplayer_show_frame(reinterpret_cast<JnmVideoSink *>(base)->player, buffer);
}

static void jnm_videosink_finalize(GObject *object)
{
  auto *sink = reinterpret_cast<JnmVideoSink *>(object);
  if (sink->player != nullptr)
    gst_object_unref(sink->player);
  G_OBJECT_CLASS(jnm_videosink_parent_class)->finalize(object);
}

static void jnm_videosink_class_init(JnmVideoSinkClass *klass)
{
  G_OBJECT_CLASS(klass)->finalize = jnm_videosink_finalize;
  GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
  GstBaseSinkClass *baseSinkClass = GST_BASE_SINK_CLASS(klass);
  GstVideoSinkClass *videoSinkClass = GST_VIDEO_SINK_CLASS(klass);

  gst_element_class_add_static_pad_template(elementClass, &gstVideoSinkPadTemplate);
  baseSinkClass->set_caps = jnm_videosink_set_caps;
  videoSinkClass->show_frame = jnm_videosink_show_frame;
}

static void jnm_videosink_init(JnmVideoSink *sink)
{
}

GstElement *jnm_videosink_new(JnmDecodingPlayer *player)
{
  auto *sink = static_cast<JnmVideoSink *>(g_object_new(JNM_TYPE_VIDEOSINK, nullptr));
  sink->player = static_cast<JnmDecodingPlayer *>(gst_object_ref(player));
  return GST_ELEMENT(sink);
}
