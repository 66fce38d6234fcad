/* JnmDirectSink: every frame reaches Java as read-only direct byte buffers
 * over its own mapped planes, for the time of one call. Nothing is copied:
 * the frame stays mapped, and its buffer owned by the sink, until Java
 * returns. */
#include "jnm_videosink.h"

#include "jnm_decodingplayer_media.h"

G_DEFINE_TYPE(JnmDirectSink, jnm_directsink, GST_TYPE_VIDEO_SINK)

static GstStaticPadTemplate gstDirectSinkPadTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

/* The Java side: directFormat at each format, directFrame per frame with up
 * to four planes, each a buffer, its stride and its offset in the frame. */
static const char *const jnmDirectFormatSignature = "(Ljava/lang/String;IIIII)V";
static const char *const jnmDirectFrameSignature =
    "(JJLjava/nio/ByteBuffer;Ljava/nio/ByteBuffer;Ljava/nio/ByteBuffer;Ljava/nio/ByteBuffer;IIIIIIII)V";

static GstCaps *jnm_directsink_get_caps(GstBaseSink *base, GstCaps *filter)
{
  auto *sink = reinterpret_cast<JnmDirectSink *>(base);
  if (filter == nullptr)
    return gst_caps_ref(sink->caps);
  return gst_caps_intersect_full(filter, sink->caps, GST_CAPS_INTERSECT_FIRST);
}

static void jnm_directsink_drop_rgb(JnmDirectSink *sink)
{
  jnm_videosink_conversion_free(sink->rgb);
  sink->rgb = nullptr;
}

static gboolean jnm_directsink_set_caps(GstBaseSink *base, GstCaps *caps)
{
  auto *sink = reinterpret_cast<JnmDirectSink *>(base);
  jnm_directsink_drop_rgb(sink);
  GstVideoInfo info;
  if (!gst_caps_is_fixed(caps) || !gst_video_info_from_caps(&info, caps) ||
      jnm_decodingplayer_is_released(sink->player))
    return FALSE;
  sink->info = info;
  sink->hasInfo = TRUE;
  if (sink->formatMethod == nullptr)
    return TRUE;
  const char *name = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
  jnm_decodingplayer_call(sink->player, "directFormat", jnmDirectFormatSignature,
                          [&](JNIEnv *env, jobject target, jmethodID method) {
                            JnmLocalRef text(env, jnm_bridge_jstring_from_utf8(env, name));
                            if (!text)
                              return;
                            env->CallVoidMethod(target, method, text.get(), GST_VIDEO_INFO_WIDTH(&info),
                                                GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_INFO_PAR_N(&info),
                                                GST_VIDEO_INFO_PAR_D(&info), GST_VIDEO_INFO_N_PLANES(&info));
                          });
  return TRUE;
}

/* Decoders may then hand over their own padded frames (strides and offsets
 * in a video meta) instead of copying them into tightly packed ones. */
static gboolean jnm_directsink_propose_allocation(GstBaseSink *base, GstQuery *query)
{
  jnm_videosink_propose_pool(query);
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return TRUE;
}

/* Bytes of plane `plane` that lie inside its mapped memory: stride × rows,
 * cut at the end of the mapping (the last row of a plane need not be
 * padded out to the stride). */
static gsize jnm_directsink_plane_size(const GstVideoFrame *frame, guint plane)
{
  gint components[GST_VIDEO_MAX_COMPONENTS];
  gst_video_format_info_component(frame->info.finfo, plane, components);
  gint rows = GST_VIDEO_FRAME_COMP_HEIGHT(frame, components[0] >= 0 ? components[0] : 0);
  gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, plane);
  if (rows <= 0 || stride <= 0)
    return 0;
  auto *data = static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, plane));
  /* The memory the plane lies in: gst_video_frame_map maps each plane's. */
  const GstMapInfo &map = frame->map[plane];
  auto *begin = map.data;
  gsize available = 0;
  if (begin != nullptr && data >= begin && data < begin + map.size)
    available = static_cast<gsize>(begin + map.size - data);
  else if (frame->map[0].data != nullptr && data >= frame->map[0].data &&
           data < frame->map[0].data + frame->map[0].size)
    available = static_cast<gsize>(frame->map[0].data + frame->map[0].size - data);
  gsize wanted = static_cast<gsize>(stride) * static_cast<gsize>(rows);
  return MIN(wanted, available);
}

static GstFlowReturn jnm_directsink_show_frame(GstVideoSink *base, GstBuffer *buffer)
{
  auto *sink = reinterpret_cast<JnmDirectSink *>(base);
  if (!sink->hasInfo || sink->frameMethod == nullptr)
    return GST_FLOW_OK;
  JNIEnv *env = nullptr;
  if (!jnm_bridge_cached_env(sink->player->vm, sink->renderThread, sink->renderEnv, &env)) {
    sink->renderEnv = nullptr;
    jnm_bridge_diag_print(JNM_DIAG_ERROR, "Could not attach thread to JVM!");
    return GST_FLOW_ERROR;
  }
  if (env == nullptr)
    return GST_FLOW_ERROR;

  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &sink->info, buffer, GST_MAP_READ))
    return GST_FLOW_OK;  /* too small for its format: dropped */
  guint planes = MIN(GST_VIDEO_FRAME_N_PLANES(&frame), 4u);
  jobject buffers[4] = {nullptr, nullptr, nullptr, nullptr};
  jint strides[4] = {0, 0, 0, 0};
  jint offsets[4] = {0, 0, 0, 0};
  bool complete = true;
  for (guint i = 0; i < planes && complete; i++) {
    gsize size = jnm_directsink_plane_size(&frame, i);
    strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
    offsets[i] = static_cast<jint>(GST_VIDEO_FRAME_PLANE_OFFSET(&frame, i));
    /* The buffer is read-only on the Java side; JNI only makes writable
     * ones. */
    buffers[i] = size > 0 ? env->NewDirectByteBuffer(GST_VIDEO_FRAME_PLANE_DATA(&frame, i),
                                                     static_cast<jlong>(size))
                          : nullptr;
    complete = buffers[i] != nullptr;
  }
  if (!complete) {
    jnm_bridge_clear_exception(env);
  } else {
    jnm_decodingplayer_media_data_flows(sink->player);
    JnmLocalRef target(env, jnm_decodingplayer_peer(env, sink->player));
    if (target) {
      JnmCallbackScope scope;
      JnmDirectCall call{sink, &frame};
      env->CallVoidMethod(target.get(), sink->frameMethod, static_cast<jlong>(reinterpret_cast<intptr_t>(&call)),
                          static_cast<jlong>(GST_BUFFER_PTS(buffer)),
                          buffers[0], buffers[1], buffers[2], buffers[3], strides[0], strides[1], strides[2],
                          strides[3], offsets[0], offsets[1], offsets[2], offsets[3]);
    }
    jnm_bridge_clear_exception(env);
  }
  for (jobject b : buffers) {
    if (b != nullptr)
      env->DeleteLocalRef(b);
  }
  /* Only now, with Java done, may the memory go back to the decoder. */
  gst_video_frame_unmap(&frame);
  return GST_FLOW_OK;
}

static GstFlowReturn jnm_directsink_preroll(GstBaseSink *base, GstBuffer *buffer)
{
  jnm_videosink_note_preroll(&reinterpret_cast<JnmDirectSink *>(base)->shown, buffer);
  return GST_BASE_SINK_CLASS(jnm_directsink_parent_class)->preroll(base, buffer);
}

static GstFlowReturn jnm_directsink_render(GstBaseSink *base, GstBuffer *buffer)
{
  if (jnm_videosink_is_repeat(&reinterpret_cast<JnmDirectSink *>(base)->shown, buffer))
    return GST_FLOW_OK;
  return GST_BASE_SINK_CLASS(jnm_directsink_parent_class)->render(base, buffer);
}

static void jnm_directsink_finalize(GObject *object)
{
  auto *sink = reinterpret_cast<JnmDirectSink *>(object);
  jnm_directsink_drop_rgb(sink);
  if (sink->caps != nullptr)
    gst_caps_unref(sink->caps);
  if (sink->player != nullptr)
    gst_object_unref(sink->player);
  G_OBJECT_CLASS(jnm_directsink_parent_class)->finalize(object);
}

static gboolean jnm_directsink_event(GstBaseSink *base, GstEvent *event)
{
  return jnm_videosink_count_event(base, &reinterpret_cast<JnmDirectSink *>(base)->drops, event,
                                   GST_BASE_SINK_CLASS(jnm_directsink_parent_class)->event);
}

static GstStateChangeReturn jnm_directsink_change_state(GstElement *element, GstStateChange transition)
{
  return jnm_videosink_count_state_change(element, &reinterpret_cast<JnmDirectSink *>(element)->drops, transition,
                                          GST_ELEMENT_CLASS(jnm_directsink_parent_class)->change_state);
}

static void jnm_directsink_class_init(JnmDirectSinkClass *klass)
{
  G_OBJECT_CLASS(klass)->finalize = jnm_directsink_finalize;
  GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
  GstBaseSinkClass *baseSinkClass = GST_BASE_SINK_CLASS(klass);
  gst_element_class_add_static_pad_template(elementClass, &gstDirectSinkPadTemplate);
  baseSinkClass->get_caps = jnm_directsink_get_caps;
  baseSinkClass->set_caps = jnm_directsink_set_caps;
  baseSinkClass->propose_allocation = jnm_directsink_propose_allocation;
  baseSinkClass->preroll = jnm_directsink_preroll;
  baseSinkClass->render = jnm_directsink_render;
  baseSinkClass->event = jnm_directsink_event;
  elementClass->change_state = jnm_directsink_change_state;
  GST_VIDEO_SINK_CLASS(klass)->show_frame = jnm_directsink_show_frame;
}

static void jnm_directsink_init(JnmDirectSink *sink)
{
  gst_video_info_init(&sink->info);
  jnm_videosink_disable_qos(GST_BASE_SINK(sink));
}

GstElement *jnm_directsink_new(JNIEnv *env, JnmDecodingPlayer *player, const char *format)
{
  auto *sink = static_cast<JnmDirectSink *>(g_object_new(JNM_TYPE_DIRECTSINK, nullptr));
  sink->player = static_cast<JnmDecodingPlayer *>(gst_object_ref(player));
  /* System memory only: the planes must be mappable for Java. */
  sink->caps = gst_caps_new_empty_simple("video/x-raw");
  if (format != nullptr)
    gst_caps_set_simple(sink->caps, "format", G_TYPE_STRING, format, nullptr);
  if (player->playerClass != nullptr) {
    sink->formatMethod = env->GetMethodID(player->playerClass, "directFormat", jnmDirectFormatSignature);
    if (sink->formatMethod != nullptr)
      sink->frameMethod = env->GetMethodID(player->playerClass, "directFrame", jnmDirectFrameSignature);
    jnm_bridge_clear_exception(env);
  }
  return GST_ELEMENT(sink);
}

/* The conversion of `frame` into width x height pixels that Java reads as
 * 0xFFRRGGBB ints (the converter fills the padding byte with 0xff): the
 * sink's last one when it fits, else a new one. */
static JnmFrameConversion *jnm_directsink_rgb_conversion(JnmDirectSink *sink, const GstVideoFrame *frame,
                                                         gint width, gint height)
{
  const GstVideoFormat rgb = G_BYTE_ORDER == G_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_xRGB;
  JnmFrameConversion *c = sink->rgb;
  if (c != nullptr && GST_VIDEO_INFO_WIDTH(&c->out) == width && GST_VIDEO_INFO_HEIGHT(&c->out) == height &&
      GST_VIDEO_INFO_FORMAT(&c->in) == GST_VIDEO_FRAME_FORMAT(frame) &&
      GST_VIDEO_INFO_WIDTH(&c->in) == GST_VIDEO_FRAME_WIDTH(frame) &&
      GST_VIDEO_INFO_HEIGHT(&c->in) == GST_VIDEO_FRAME_HEIGHT(frame))
    return c;
  jnm_directsink_drop_rgb(sink);
  /* One thread: at the frame's own size the conversion is a fraction of the
   * decoding, and more threads cost more CPU in all (measured on 1080p
   * VP8). Bilinear when scaling; note that the converter's scaling costs
   * several times its plain conversion. */
  GstStructure *config = gst_structure_new(
      "jnm-rgb", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u, GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
      GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR, nullptr);
  c = jnm_videosink_conversion_new(&frame->info, rgb, width, height, config);
  if (c == nullptr)
    return nullptr;
  sink->rgb = c;
  return c;
}

/* DirectFrame.copyToRgb: `call` is the JnmDirectCall of the frame being
 * delivered on this thread (Java checks both), `pixels` holds at least
 * width x height ints. */
JNM_EXPORT jboolean JNICALL Java_corvane_video_impl_gstreamer_DirectFrame_convertToRgb(JNIEnv *env, jclass,
                                                                                       jlong call, jintArray pixels,
                                                                                       jint width, jint height)
{
  auto *c = reinterpret_cast<JnmDirectCall *>(static_cast<intptr_t>(call));
  if (c == nullptr || pixels == nullptr || width <= 0 || height <= 0 ||
      env->GetArrayLength(pixels) < static_cast<jlong>(width) * height)
    return JNI_FALSE;
  JnmFrameConversion *conversion = jnm_directsink_rgb_conversion(c->sink, c->frame, width, height);
  if (conversion == nullptr)
    return JNI_FALSE;
  return jnm_decodingplayer_convert_into(env, pixels, true, c->frame, conversion) ? JNI_TRUE : JNI_FALSE;
}
