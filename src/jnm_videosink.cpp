/* JnmVideoSink: forwards caps and frames to the player's frame handlers.
 * A stream in another format than ABGR is converted by the sink itself,
 * straight into the Java array and on two threads: converting in a
 * videoconvert element ahead of the sink would write every frame once more,
 * into a buffer that is then copied into the array on the same thread. */
#include "jnm_videosink.h"

#include <cstring>

G_DEFINE_TYPE(JnmVideoSink, jnm_videosink, GST_TYPE_VIDEO_SINK)

/* ABGR first: it is delivered as it is. The others are converted here; a
 * format not listed is converted to one of them by playbin's own converter. */
#define JNM_VIDEOSINK_FORMATS                                                                      \
  "{ ABGR, I420, YV12, NV12, NV21, Y42B, Y444, Y41B, YUY2, UYVY, YVYU, AYUV, NV16, NV24, "         \
  "RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, RGB, BGR, GRAY8, "                                      \
  "I420_10LE, I422_10LE, Y444_10LE, P010_10LE }"

static GstStaticPadTemplate gstVideoSinkPadTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(JNM_VIDEOSINK_FORMATS)));

/* Threads of the conversion: two take it off the critical path of a decoder
 * running at full speed (twice the frame rate of a converting pipeline on a
 * cheaply decoded 1080p clip), and cost less CPU in all than four, whose
 * hand-overs cost more than they win where decoding sets the pace. */
static constexpr guint jnmConversionThreads = 2;

void jnm_videosink_note_preroll(JnmShownFrame *shown, GstBuffer *buffer)
{
  shown->prerolled = buffer;
  shown->pts = GST_BUFFER_PTS(buffer);
}

void jnm_videosink_disable_qos(GstBaseSink *sink)
{
  /* After a gapless switch to the next media (or the same media again),
   * playbin's QoS events reach the new decoder in running time that counts
   * the media before, while the decoder counts from its own start: it takes
   * every frame before the old media's length as late and drops it, so a
   * second of a one-second loop never arrives. Late frames are still dropped
   * here, by max-lateness; the decoders only no longer skip work on our
   * word. */
  gst_base_sink_set_qos_enabled(sink, FALSE);
}

static guint64 jnm_videosink_base_dropped(GstElement *sink)
{
  GstStructure *stats = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "stats") != nullptr)
    g_object_get(sink, "stats", &stats, nullptr);
  guint64 dropped = 0;
  if (stats != nullptr) {
    if (!gst_structure_get_uint64(stats, "dropped", &dropped))
      dropped = 0;
    gst_structure_free(stats);
  }
  return dropped;
}

/* Keeps what the base class forgot between `before` and now (measured
 * rather than assumed: it forgets at a flush and at every pause). */
static void jnm_videosink_keep_dropped(GstElement *sink, JnmDropCount *drops, guint64 before)
{
  guint64 after = jnm_videosink_base_dropped(sink);
  if (before > after) {
    GST_OBJECT_LOCK(sink);
    drops->beforeFlush += before - after;
    GST_OBJECT_UNLOCK(sink);
  }
}

gboolean jnm_videosink_count_event(GstBaseSink *sink, JnmDropCount *drops, GstEvent *event,
                                   gboolean (*parent)(GstBaseSink *, GstEvent *))
{
  if (GST_EVENT_TYPE(event) != GST_EVENT_FLUSH_STOP)
    return parent(sink, event);
  guint64 before = jnm_videosink_base_dropped(GST_ELEMENT(sink));
  gboolean handled = parent(sink, event);
  jnm_videosink_keep_dropped(GST_ELEMENT(sink), drops, before);
  return handled;
}

GstStateChangeReturn jnm_videosink_count_state_change(GstElement *sink, JnmDropCount *drops,
                                                      GstStateChange transition,
                                                      GstStateChangeReturn (*parent)(GstElement *, GstStateChange))
{
  guint64 before = jnm_videosink_base_dropped(sink);
  GstStateChangeReturn result = parent(sink, transition);
  jnm_videosink_keep_dropped(sink, drops, before);
  return result;
}

guint64 jnm_videosink_dropped(GstElement *sink)
{
  JnmDropCount *drops = nullptr;
  if (G_TYPE_CHECK_INSTANCE_TYPE(sink, JNM_TYPE_VIDEOSINK))
    drops = &reinterpret_cast<JnmVideoSink *>(sink)->drops;
  else if (G_TYPE_CHECK_INSTANCE_TYPE(sink, JNM_TYPE_DIRECTSINK))
    drops = &reinterpret_cast<JnmDirectSink *>(sink)->drops;
  guint64 dropped = jnm_videosink_base_dropped(sink);
  if (drops != nullptr) {
    GST_OBJECT_LOCK(sink);
    dropped += drops->beforeFlush;
    GST_OBJECT_UNLOCK(sink);
  }
  return dropped;
}

bool jnm_videosink_is_repeat(JnmShownFrame *shown, GstBuffer *buffer)
{
  /* Only the render that directly follows the preroll of the same buffer:
   * after a flush or a state change the base class prerolls afresh, so a
   * pooled buffer that comes back with another frame is never mistaken. */
  bool repeat = shown->prerolled == buffer && shown->pts == GST_BUFFER_PTS(buffer);
  shown->prerolled = nullptr;
  return repeat;
}

JnmFrameConversion *jnm_videosink_conversion_new(const GstVideoInfo *in, GstVideoFormat format, gint width,
                                                 gint height, GstStructure *config)
{
  auto *conversion = new JnmFrameConversion();
  conversion->in = *in;
  gst_video_info_set_format(&conversion->out, format, width, height);
  /* The converter changes no frame rate, and at the same size no pixel
   * shape either. */
  GST_VIDEO_INFO_PAR_N(&conversion->out) = GST_VIDEO_INFO_PAR_N(in);
  GST_VIDEO_INFO_PAR_D(&conversion->out) = GST_VIDEO_INFO_PAR_D(in);
  GST_VIDEO_INFO_FPS_N(&conversion->out) = GST_VIDEO_INFO_FPS_N(in);
  GST_VIDEO_INFO_FPS_D(&conversion->out) = GST_VIDEO_INFO_FPS_D(in);
  conversion->converter = gst_video_converter_new(&conversion->in, &conversion->out, config);
  if (conversion->converter == nullptr) {
    delete conversion;
    return nullptr;
  }
  return conversion;
}

void jnm_videosink_conversion_free(JnmFrameConversion *conversion)
{
  if (conversion == nullptr)
    return;
  gst_video_converter_free(conversion->converter);
  delete conversion;
}

static void jnm_videosink_drop_conversion(JnmVideoSink *sink)
{
  jnm_videosink_conversion_free(sink->conversion);
  sink->conversion = nullptr;
}

/* The conversion of `caps` (fixed, not ABGR) into ABGR of the same size and
 * pixel shape, or null when GStreamer cannot convert it. */
static JnmFrameConversion *jnm_videosink_make_conversion(GstCaps *caps)
{
  GstVideoInfo in;
  if (!gst_video_info_from_caps(&in, caps))
    return nullptr;
  guint threads = MIN(jnmConversionThreads, g_get_num_processors());
  /* Everything else as videoconvert has it by default, so the pixels are
   * the ones a videoconvert element would give. */
  GstStructure *config = gst_structure_new("jnm-conversion", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT,
                                           threads, nullptr);
  return jnm_videosink_conversion_new(&in, GST_VIDEO_FORMAT_ABGR, GST_VIDEO_INFO_WIDTH(&in),
                                      GST_VIDEO_INFO_HEIGHT(&in), config);
}

static gboolean jnm_videosink_set_caps(GstBaseSink *base, GstCaps *caps)
{
  auto *sink = reinterpret_cast<JnmVideoSink *>(base);
  jnm_videosink_drop_conversion(sink);
  const gchar *format = nullptr;
  if (gst_caps_is_fixed(caps))
    format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
  if (format == nullptr || strcmp(format, JNM_VIDEOSINK_FORMAT) == 0)
    return jnm_decodingplayer_set_caps(sink->player, caps);

  JnmFrameConversion *conversion = jnm_videosink_make_conversion(caps);
  if (conversion == nullptr)
    return FALSE;
  /* Java sees the format it receives: ABGR of the stream's size. */
  GstCaps *delivered = gst_video_info_to_caps(&conversion->out);
  gboolean accepted = delivered != nullptr && jnm_decodingplayer_set_caps(sink->player, delivered);
  if (delivered != nullptr)
    gst_caps_unref(delivered);
  if (!accepted) {
    jnm_videosink_conversion_free(conversion);
    return FALSE;
  }
  sink->conversion = conversion;
  return TRUE;
}

static GstFlowReturn jnm_videosink_show_frame(GstVideoSink *base, GstBuffer *buffer)
{
  auto *sink = reinterpret_cast<JnmVideoSink *>(base);
  return jnm_decodingplayer_deliver_frame(sink->player, buffer, sink->conversion);
}

static GstFlowReturn jnm_videosink_preroll(GstBaseSink *base, GstBuffer *buffer)
{
  jnm_videosink_note_preroll(&reinterpret_cast<JnmVideoSink *>(base)->shown, buffer);
  return GST_BASE_SINK_CLASS(jnm_videosink_parent_class)->preroll(base, buffer);
}

static GstFlowReturn jnm_videosink_render(GstBaseSink *base, GstBuffer *buffer)
{
  if (jnm_videosink_is_repeat(&reinterpret_cast<JnmVideoSink *>(base)->shown, buffer))
    return GST_FLOW_OK;
  return GST_BASE_SINK_CLASS(jnm_videosink_parent_class)->render(base, buffer);
}

static gboolean jnm_videosink_event(GstBaseSink *base, GstEvent *event)
{
  return jnm_videosink_count_event(base, &reinterpret_cast<JnmVideoSink *>(base)->drops, event,
                                   GST_BASE_SINK_CLASS(jnm_videosink_parent_class)->event);
}

static GstStateChangeReturn jnm_videosink_change_state(GstElement *element, GstStateChange transition)
{
  return jnm_videosink_count_state_change(element, &reinterpret_cast<JnmVideoSink *>(element)->drops, transition,
                                          GST_ELEMENT_CLASS(jnm_videosink_parent_class)->change_state);
}

static void jnm_videosink_finalize(GObject *object)
{
  auto *sink = reinterpret_cast<JnmVideoSink *>(object);
  jnm_videosink_drop_conversion(sink);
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
  baseSinkClass->preroll = jnm_videosink_preroll;
  baseSinkClass->render = jnm_videosink_render;
  baseSinkClass->event = jnm_videosink_event;
  elementClass->change_state = jnm_videosink_change_state;
  videoSinkClass->show_frame = jnm_videosink_show_frame;
}

static void jnm_videosink_init(JnmVideoSink *sink)
{
  jnm_videosink_disable_qos(GST_BASE_SINK(sink));
}

GstElement *jnm_videosink_new(JnmDecodingPlayer *player)
{
  auto *sink = static_cast<JnmVideoSink *>(g_object_new(JNM_TYPE_VIDEOSINK, nullptr));
  sink->player = static_cast<JnmDecodingPlayer *>(gst_object_ref(player));
  return GST_ELEMENT(sink);
}
