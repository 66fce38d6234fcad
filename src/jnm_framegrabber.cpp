/* JnmFrameGrabber: single frames of a media at chosen positions, without
 * playing it. A decoder bin whose video goes into a fakesink is held
 * paused; each grab is an accurate flushing seek, after which the sink's
 * preroll sample is the frame at that position. The decoder decodes from
 * the key frame before the position and drops what lies before it, and no
 * clock runs, so a grab costs the decoding and nothing more. The one
 * conversion, to the requested size in BGRx, runs on the caller's thread.
 * Only the video is decoded (other streams stop at their parser).
 *
 * The calls are blocking (they wait on the pipeline's bus with a time
 * limit) and come from Java threads only; the Java class serialises them. */
#include <gst/gst.h>
#include <gst/video/video.h>
#include <jni.h>

#include <cstring>

#include "jnm_bridge.h"
#include "jnm_decodingplayer.h"
#include "jnm_decodingplayer_decoders.h"

#define JNM_GRABBER_METHOD(name) Java_corvane_video_impl_gstreamer_FrameGrabber_##name

struct JnmFrameGrabber {
  GstElement *pipeline;
  /* The video stream's sink, whose preroll sample a grab reads. */
  GstElement *sink;
  GstClockTime timeout;
  /* Set once the video stream is linked to `sink` (streaming thread). */
  gint videoLinked;
  /* The conversion of the last grab, kept while format and size repeat. */
  GstVideoConverter *converter;
  GstVideoInfo converterIn;
  GstVideoInfo converterOut;
};

static JnmFrameGrabber *jnm_framegrabber_from(JNIEnv *env, jobject handle)
{
  return jnm_bridge_from_handle<JnmFrameGrabber>(env, handle);
}

static void jnm_framegrabber_free(JnmFrameGrabber *grabber)
{
  if (grabber->pipeline != nullptr) {
    gst_element_set_state(grabber->pipeline, GST_STATE_NULL);
    gst_object_unref(grabber->pipeline);
  }
  if (grabber->sink != nullptr)
    gst_object_unref(grabber->sink);
  if (grabber->converter != nullptr)
    gst_video_converter_free(grabber->converter);
  g_free(grabber);
}

/* Only the video is decoded: any other stream leaves the decoder bin as it
 * is (parsed, still compressed) and goes to a sink that drops it. */
static gboolean jnm_framegrabber_on_autoplug_continue(GstElement *, GstPad *, GstCaps *caps, gpointer)
{
  if (caps == nullptr || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
    return TRUE;
  const gchar *name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  return g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/") ||
         !(g_str_has_prefix(name, "audio/") || g_str_has_prefix(name, "text/") ||
           g_str_has_prefix(name, "subpicture/") || g_str_has_prefix(name, "subtitle/") ||
           g_str_has_prefix(name, "application/x-ssa") || g_str_has_prefix(name, "application/x-ass"));
}

/* Every video decoder the decoder bin makes: a grab waits for every frame
 * from the key frame to its position, so it decodes on every processor. */
static void jnm_framegrabber_on_deep_element_added(GstBin *pipeline, GstBin *, GstElement *element, gpointer)
{
  jnm_decoders_configure_for_throughput(element);
  jnm_decoders_note(G_OBJECT(pipeline), element);
}

/* A stream of the decoder bin, on a streaming thread: the first raw video
 * goes to the grab sink, anything else to a sink that drops it without
 * taking part in prerolling. */
static void jnm_framegrabber_on_pad_added(GstElement *decoder, GstPad *pad, gpointer data)
{
  auto *grabber = static_cast<JnmFrameGrabber *>(data);
  GstCaps *caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr)
    caps = gst_pad_query_caps(pad, nullptr);
  bool video = caps != nullptr && !gst_caps_is_empty(caps) &&
               g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/x-raw");
  if (caps != nullptr)
    gst_caps_unref(caps);
  if (video && g_atomic_int_compare_and_exchange(&grabber->videoLinked, 0, 1)) {
    GstPad *sinkPad = gst_element_get_static_pad(grabber->sink, "sink");
    if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK)
      g_atomic_int_set(&grabber->videoLinked, 0);
    gst_object_unref(sinkPad);
    return;
  }
  GstElement *drop = gst_element_factory_make("fakesink", nullptr);
  if (drop == nullptr)
    return;
  g_object_set(drop, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
  gst_bin_add(GST_BIN(grabber->pipeline), drop);
  gst_element_sync_state_with_parent(drop);
  GstPad *dropPad = gst_element_get_static_pad(drop, "sink");
  gst_pad_link(pad, dropPad);
  gst_object_unref(dropPad);
}

/* All streams are there: without a video one nothing would ever preroll. */
static void jnm_framegrabber_on_no_more_pads(GstElement *decoder, gpointer data)
{
  auto *grabber = static_cast<JnmFrameGrabber *>(data);
  if (g_atomic_int_get(&grabber->videoLinked))
    return;
  GError *error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE, "the media has no video");
  gst_element_post_message(decoder, gst_message_new_error(GST_OBJECT(decoder), error, nullptr));
  g_error_free(error);
}

/* Waits for the pipeline to finish an asynchronous state change or seek.
 * Returns nullptr when it did, or an error text (free with g_free). */
static gchar *jnm_framegrabber_wait(JnmFrameGrabber *grabber, bool *ended = nullptr)
{
  GstBus *bus = gst_element_get_bus(grabber->pipeline);
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(grabber->timeout / GST_USECOND);
  gchar *failure = nullptr;
  for (;;) {
    gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) {
      failure = g_strdup("timed out waiting for the media to decode");
      break;
    }
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(left) * GST_USECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (message == nullptr)
      continue;
    GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR) {
      GError *error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      failure = g_strdup(error != nullptr ? error->message : "the pipeline failed");
      if (error != nullptr)
        g_error_free(error);
    } else if (type == GST_MESSAGE_EOS) {
      failure = g_strdup("no frame at this position (past the end of the video)");
      if (ended != nullptr)
        *ended = true;
    }
    bool done = type != GST_MESSAGE_ASYNC_DONE || GST_MESSAGE_SRC(message) == GST_OBJECT(grabber->pipeline);
    gst_message_unref(message);
    if (done)
      break;
  }
  gst_object_unref(bus);
  return failure;
}

JNM_EXPORT jobject JNICALL JNM_GRABBER_METHOD(open)(JNIEnv *env, jclass, jstring uri, jlong timeoutMillis)
{
  gchar *location = jnm_bridge_utf8_from_jstring(env, uri);
  if (location == nullptr)
    return nullptr;
  /* Refused at once, with what to do instead: uridecodebin would only say
   * later that it found no source for it. */
  gchar *problem = nullptr;
  if (!gst_uri_is_valid(location)) {
    problem = g_strdup_printf("not a URI: \"%s\" (open a local file with FrameGrabber(Path))", location);
  } else {
    gchar *protocol = gst_uri_get_protocol(location);
    if (protocol == nullptr || !gst_uri_protocol_is_supported(GST_URI_SRC, protocol))
      problem = g_strdup_printf("no installed GStreamer plugin reads \"%s\" URIs: %s", protocol != nullptr ? protocol : "",
                                location);
    g_free(protocol);
  }
  if (problem != nullptr) {
    g_free(location);
    jnm_decodingplayer_throw(env, problem);
    g_free(problem);
    return nullptr;
  }
  auto *grabber = static_cast<JnmFrameGrabber *>(g_malloc0(sizeof(JnmFrameGrabber)));
  grabber->timeout = static_cast<GstClockTime>(timeoutMillis > 0 ? timeoutMillis : 1) * GST_MSECOND;
  grabber->pipeline = gst_pipeline_new("frame-grabber");
  GstElement *decoder = gst_element_factory_make("uridecodebin", nullptr);
  grabber->sink = gst_element_factory_make("fakesink", nullptr);
  if (decoder == nullptr || grabber->sink == nullptr) {
    if (decoder != nullptr)
      gst_object_unref(gst_object_ref_sink(decoder));
    g_free(location);
    jnm_framegrabber_free(grabber);
    jnm_decodingplayer_throw(env, "Could not prepare playback engine");
    return nullptr;
  }
  gst_object_ref_sink(grabber->pipeline);
  /* Held here as well as by the pipeline, for reading its sample. */
  gst_object_ref_sink(grabber->sink);
  g_object_set(grabber->sink, "sync", FALSE, "enable-last-sample", TRUE, nullptr);
  g_object_set(decoder, "uri", location, nullptr);
  g_free(location);
  g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(jnm_framegrabber_on_autoplug_continue), nullptr);
  /* Decoders that thread by frame first (no playbin: always). */
  g_signal_connect(decoder, "autoplug-sort", G_CALLBACK(jnm_decoders_sort_for_throughput), nullptr);
  g_signal_connect(grabber->pipeline, "deep-element-added", G_CALLBACK(jnm_framegrabber_on_deep_element_added),
                   nullptr);
  /* The handlers run on streaming threads, which end (at NULL) before the
   * grabber is freed. */
  g_signal_connect(decoder, "pad-added", G_CALLBACK(jnm_framegrabber_on_pad_added), grabber);
  g_signal_connect(decoder, "no-more-pads", G_CALLBACK(jnm_framegrabber_on_no_more_pads), grabber);
  gst_bin_add_many(GST_BIN(grabber->pipeline), decoder, grabber->sink, nullptr);

  gchar *failure = nullptr;
  if (gst_element_set_state(grabber->pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    /* The error message on the bus says why. */
    failure = jnm_framegrabber_wait(grabber);
    if (failure == nullptr)
      failure = g_strdup("Could not open the media");
  } else {
    failure = jnm_framegrabber_wait(grabber);
  }
  if (failure != nullptr) {
    jnm_framegrabber_free(grabber);
    jnm_decodingplayer_throw(env, failure);
    g_free(failure);
    return nullptr;
  }
  jobject handle = jnm_bridge_new_handle(env, grabber, sizeof(JnmFrameGrabber));
  if (handle == nullptr)
    jnm_framegrabber_free(grabber);
  return handle;
}

JNM_EXPORT jlong JNICALL JNM_GRABBER_METHOD(duration)(JNIEnv *env, jclass, jobject handle)
{
  JnmFrameGrabber *grabber = jnm_framegrabber_from(env, handle);
  gint64 duration = -1;
  if (grabber == nullptr || !gst_element_query_duration(grabber->pipeline, GST_FORMAT_TIME, &duration))
    return -1;
  return duration;
}

/* Seeks exactly to `position` and waits. Returns the frame prerolled there
 * (a reference), or null: with `*ended` set when the position lies past
 * the end of the video, else with `*failure` saying why. */
static GstSample *jnm_framegrabber_seek_frame(JnmFrameGrabber *grabber, gint64 position, bool *ended,
                                              gchar **failure)
{
  *ended = false;
  if (!gst_element_seek_simple(grabber->pipeline, GST_FORMAT_TIME,
                               static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position)) {
    *failure = g_strdup("the media cannot seek");
    return nullptr;
  }
  *failure = jnm_framegrabber_wait(grabber, ended);
  if (*failure != nullptr)
    return nullptr;
  /* Prerolled without a frame: past the video's end, a demuxer whose other
   * streams go on fills the video's part with a gap instead of ending it. */
  GstSample *sample = nullptr;
  g_object_get(grabber->sink, "last-sample", &sample, nullptr);
  if (sample == nullptr || gst_sample_get_buffer(sample) == nullptr) {
    if (sample != nullptr)
      gst_sample_unref(sample);
    *ended = true;
    *failure = g_strdup("no frame at this position (past the end of the video)");
    return nullptr;
  }
  return sample;
}

/* Where the frame of `sample` stops being shown, in stream time; -1 when
 * its buffer carries no time. */
static gint64 jnm_framegrabber_frame_end(GstSample *sample)
{
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  const GstSegment *segment = gst_sample_get_segment(sample);
  if (buffer == nullptr || segment == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer))
    return -1;
  guint64 start = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  if (start == GST_CLOCK_TIME_NONE)
    return -1;
  GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : GST_MSECOND;
  return static_cast<gint64>(start + MAX(duration, 1));
}

/* The last frame of a video that ends before `position` (its audio runs
 * longer, as AAC's priming and padding make it do in nearly every file):
 * no query tells where one stream of a demuxer ends, so it is found by
 * seeking, first back from the position in growing steps to a frame, then
 * halving the span between the last frame found and the first position
 * past the end. A few exact seeks, each decoding from a key frame. Returns
 * a reference, or null with `*failure` set. */
static GstSample *jnm_framegrabber_last_frame(JnmFrameGrabber *grabber, gint64 position, gchar **failure)
{
  GstSample *last = nullptr;
  gint64 past = position;  /* a position past the video's end */
  gint64 low = -1;         /* where the last frame found stops */
  bool ended = false;
  for (gint64 step = 40 * GST_MSECOND; low < 0; step *= 2) {
    gint64 probe = MAX(past - step, 0);
    GstSample *sample = jnm_framegrabber_seek_frame(grabber, probe, &ended, failure);
    if (sample != nullptr) {
      last = sample;
      low = MAX(jnm_framegrabber_frame_end(sample), probe + 1);
    } else if (!ended || probe == 0) {
      if (*failure == nullptr)
        *failure = g_strdup("no frame at this position");
      return nullptr;
    } else {
      g_free(*failure);
      *failure = nullptr;
      past = probe;
    }
  }
  while (low < past) {
    gint64 probe = low + (past - low) / 2;
    GstSample *sample = jnm_framegrabber_seek_frame(grabber, probe, &ended, failure);
    if (sample != nullptr) {
      gst_sample_unref(last);
      last = sample;
      low = MAX(jnm_framegrabber_frame_end(sample), probe + 1);
    } else if (ended) {
      g_free(*failure);
      *failure = nullptr;
      past = probe;
    } else {
      gst_sample_unref(last);
      return nullptr;
    }
  }
  return last;
}

/* Whether the sample the sink holds already shows `position` (stream time):
 * then no seek is needed, as for position 0 right after opening. */
static bool jnm_framegrabber_sample_covers(GstSample *sample, gint64 position)
{
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  const GstSegment *segment = gst_sample_get_segment(sample);
  if (buffer == nullptr || segment == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer) ||
      !GST_BUFFER_DURATION_IS_VALID(buffer))
    return false;
  guint64 start = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  if (start == GST_CLOCK_TIME_NONE)
    return false;
  return static_cast<guint64>(position) >= start &&
         static_cast<guint64>(position) < start + GST_BUFFER_DURATION(buffer);
}

/* The size of the picture in square pixels at the requested size: both
 * given, exactly that; one given, the other from the display aspect ratio;
 * neither, the frame's own size with its pixel aspect applied to the width. */
static void jnm_framegrabber_output_size(const GstVideoInfo *in, gint wanted[2], gint out[2])
{
  gint parN = GST_VIDEO_INFO_PAR_N(in) > 0 ? GST_VIDEO_INFO_PAR_N(in) : 1;
  gint parD = GST_VIDEO_INFO_PAR_D(in) > 0 ? GST_VIDEO_INFO_PAR_D(in) : 1;
  double displayWidth = static_cast<double>(GST_VIDEO_INFO_WIDTH(in)) * parN / parD;
  double height = GST_VIDEO_INFO_HEIGHT(in);
  if (wanted[0] > 0 && wanted[1] > 0) {
    out[0] = wanted[0];
    out[1] = wanted[1];
  } else if (wanted[0] > 0) {
    out[0] = wanted[0];
    out[1] = static_cast<gint>(wanted[0] * height / displayWidth + 0.5);
  } else if (wanted[1] > 0) {
    out[1] = wanted[1];
    out[0] = static_cast<gint>(wanted[1] * displayWidth / height + 0.5);
  } else {
    out[0] = static_cast<gint>(displayWidth + 0.5);
    out[1] = GST_VIDEO_INFO_HEIGHT(in);
  }
  out[0] = MAX(out[0], 1);
  out[1] = MAX(out[1], 1);
}

/* Converts `frame` into `pixels`, BGRx of out[0] x out[1] (4 x out[0] bytes
 * a row, nothing between rows). */
static bool jnm_framegrabber_convert(JnmFrameGrabber *grabber, GstVideoFrame *frame, const gint out[2], guint8 *pixels)
{
  GstVideoInfo outInfo;
  gst_video_info_set_format(&outInfo, GST_VIDEO_FORMAT_BGRx, static_cast<guint>(out[0]), static_cast<guint>(out[1]));
  /* The converter changes format and size only. */
  GST_VIDEO_INFO_FPS_N(&outInfo) = GST_VIDEO_INFO_FPS_N(&frame->info);
  GST_VIDEO_INFO_FPS_D(&outInfo) = GST_VIDEO_INFO_FPS_D(&frame->info);
  GST_VIDEO_INFO_INTERLACE_MODE(&outInfo) = GST_VIDEO_INFO_INTERLACE_MODE(&frame->info);
  if (grabber->converter == nullptr || !gst_video_info_is_equal(&grabber->converterIn, &frame->info) ||
      !gst_video_info_is_equal(&grabber->converterOut, &outInfo)) {
    if (grabber->converter != nullptr)
      gst_video_converter_free(grabber->converter);
    guint threads = MIN(g_get_num_processors(), 8u);
    /* Linear resampling: the default (cubic) shifts colours at some ratios
     * (a solid 200/100/32 frame scaled from 96 to 32 wide came out as
     * 213/96/40). */
    GstStructure *config =
        gst_structure_new("GstVideoConverter", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, threads,
                          GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
                          GST_VIDEO_RESAMPLER_METHOD_LINEAR, nullptr);
    grabber->converter = gst_video_converter_new(&frame->info, &outInfo, config);
    if (grabber->converter == nullptr)
      return false;
    grabber->converterIn = frame->info;
    grabber->converterOut = outInfo;
  }
  gsize size = GST_VIDEO_INFO_SIZE(&outInfo);
  GstVideoFrame dest;
  GstBuffer *wrapped =
      gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), pixels, size, 0, size, nullptr, nullptr);
  bool ok = gst_video_frame_map(&dest, &outInfo, wrapped, GST_MAP_WRITE);
  if (ok) {
    gst_video_converter_frame(grabber->converter, frame, &dest);
    gst_video_frame_unmap(&dest);
  }
  gst_buffer_unref(wrapped);
  return ok;
}

/* The frame at `position` as BGRx pixels, read as little-endian ints
 * 0x00RRGGBB, in a new int[]; its size goes to size[0..1]. */
JNM_EXPORT jintArray JNICALL JNM_GRABBER_METHOD(grab)(JNIEnv *env, jclass, jobject handle, jlong position,
                                                    jint width, jint height, jintArray size)
{
  JnmFrameGrabber *grabber = jnm_framegrabber_from(env, handle);
  if (grabber == nullptr)
    return nullptr;
  gint64 target = position > 0 ? position : 0;
  gint64 duration = -1;
  /* The last frame for a position at or past the end. */
  if (gst_element_query_duration(grabber->pipeline, GST_FORMAT_TIME, &duration) && duration > 0 && target >= duration)
    target = duration - 1;

  GstSample *sample = nullptr;
  g_object_get(grabber->sink, "last-sample", &sample, nullptr);
  if (sample == nullptr || !jnm_framegrabber_sample_covers(sample, target)) {
    if (sample != nullptr)
      gst_sample_unref(sample);
    sample = nullptr;
    bool ended = false;
    gchar *failure = nullptr;
    sample = jnm_framegrabber_seek_frame(grabber, target, &ended, &failure);
    if (sample == nullptr && ended) {
      g_free(failure);
      failure = nullptr;
      sample = jnm_framegrabber_last_frame(grabber, target, &failure);
    }
    if (sample == nullptr) {
      jnm_decodingplayer_throw(env, failure != nullptr ? failure : "no frame at this position");
      g_free(failure);
      return nullptr;
    }
  }
  if (sample == nullptr) {
    jnm_decodingplayer_throw(env, "no frame at this position");
    return nullptr;
  }

  GstVideoInfo info;
  GstCaps *caps = gst_sample_get_caps(sample);
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstVideoFrame frame;
  if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps) ||
      !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    gst_sample_unref(sample);
    jnm_decodingplayer_throw(env, "the decoded frame is in a format that cannot be read");
    return nullptr;
  }
  gint wanted[2] = {width, height};
  gint out[2];
  jnm_framegrabber_output_size(&info, wanted, out);
  jsize count = out[0] * out[1];
  jintArray pixels = env->NewIntArray(count);
  if (pixels == nullptr) {
    gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);
    return nullptr;  /* OutOfMemoryError pending */
  }
  /* Straight into the Java array, with no copy of the picture kept on this
   * side: rows of BGRx are exactly 4 x width bytes (gst_video_info_set_format
   * pads nothing at a multiple of 4). The conversion makes no JNI call and
   * waits for nothing but its own worker threads. */
  void *into = env->GetPrimitiveArrayCritical(pixels, nullptr);
  bool converted =
      into != nullptr && jnm_framegrabber_convert(grabber, &frame, out, static_cast<guint8 *>(into));
  if (into != nullptr)
    env->ReleasePrimitiveArrayCritical(pixels, into, 0);
  gst_video_frame_unmap(&frame);
  gst_sample_unref(sample);
  if (!converted) {
    env->DeleteLocalRef(pixels);
    if (into != nullptr || !env->ExceptionCheck())
      jnm_decodingplayer_throw(env, "the decoded frame cannot be converted");
    return nullptr;
  }
  env->SetIntArrayRegion(size, 0, 2, out);
  return pixels;
}

/* The video decoder and its thread setting ("avdec_vp8 max-threads=4"). */
JNM_EXPORT jstring JNICALL JNM_GRABBER_METHOD(decoder)(JNIEnv *env, jclass, jobject handle)
{
  JnmFrameGrabber *grabber = jnm_framegrabber_from(env, handle);
  gchar *description = grabber != nullptr ? jnm_decoders_describe(grabber->pipeline) : nullptr;
  if (description == nullptr)
    return nullptr;
  jstring text = jnm_bridge_jstring_from_utf8(env, description);
  g_free(description);
  return text;
}

JNM_EXPORT void JNICALL JNM_GRABBER_METHOD(close)(JNIEnv *env, jclass, jobject handle)
{
  JnmFrameGrabber *grabber = jnm_framegrabber_from(env, handle);
  if (grabber != nullptr)
    jnm_framegrabber_free(grabber);
}
