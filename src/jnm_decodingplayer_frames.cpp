/* Frame output: the frame sink's handlers and the Java array frames are
 * copied into. */
#include "jnm_decodingplayer.h"

#include <cstring>

#include <gst/video/video.h>

#include "jnm_decodingplayer_copy.h"
#include "jnm_decodingplayer_decoders.h"
#include "jnm_decodingplayer_media.h"
#include "jnm_videosink.h"

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(configureVideoSink)(JNIEnv *env, jclass, jobject handle,
                                                              jboolean overlay)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  if (!overlay) {
    GstElement *sink = jnm_videosink_new(player);
    g_object_set(player->playbin, "video-sink", sink, nullptr);
    /* A reconfiguration from overlay to frames leaves no stale overlay. */
    player->overlaySink = nullptr;
    return;
  }
  GstElement *sink = gst_element_factory_make("xvimagesink", nullptr);
  if (sink != nullptr)
    g_object_set(sink, "force-aspect-ratio", TRUE, nullptr);
  /* A reference of our own, or null; playbin takes one of its own. */
  sink = jnm_decodingplayer_overlay_usable_sink(sink);
  g_object_set(player->playbin, "video-sink", sink, nullptr);
  player->overlaySink = sink;
  if (sink != nullptr)
    gst_object_unref(sink);
}

#define JNM_FRAMEOUTPUT_METHOD(name) Java_corvane_video_impl_gstreamer_FrameOutput_##name

/* playbin's "flags" bit for audio (its flags type is not in a public header). */
static constexpr guint jnmPlayFlagAudio = 1u << 1;

/* Every frame, as fast as it decodes, or frames on the clock; called again
 * whenever the video sink is replaced. With every frame the frame sink
 * waits for no clock, so a frame is never late and none is dropped,
 * however long Java takes for one; the audio is not decoded at all, since
 * its sink plays in real time and would hold the demuxer, and with it the
 * video, to the clock all the same; and the media opened from then on gets
 * its video decoder chosen and set up for throughput. Any other video sink
 * (the overlay's, none) plays on the clock, with its audio and GStreamer's
 * own choice of decoder. */
JNM_EXPORT void JNICALL JNM_FRAMEOUTPUT_METHOD(applyFrameMode)(JNIEnv *env, jclass, jobject handle,
                                                                jboolean everyFrame)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  GstElement *sink = nullptr;
  g_object_get(player->playbin, "video-sink", &sink, nullptr);
  bool frameSink = sink != nullptr && (G_TYPE_CHECK_INSTANCE_TYPE(sink, JNM_TYPE_VIDEOSINK) ||
                                       G_TYPE_CHECK_INSTANCE_TYPE(sink, JNM_TYPE_DIRECTSINK));
  bool unclocked = everyFrame && frameSink;
  if (frameSink)
    gst_base_sink_set_sync(GST_BASE_SINK(sink), unclocked ? FALSE : TRUE);
  if (sink != nullptr)
    gst_object_unref(sink);
  guint flags = 0;
  g_object_get(player->playbin, "flags", &flags, nullptr);
  flags = unclocked ? (flags & ~jnmPlayFlagAudio) : (flags | jnmPlayFlagAudio);
  g_object_set(player->playbin, "flags", flags, nullptr);
  jnm_decoders_set_throughput(player->playbin, unclocked ? TRUE : FALSE);
}

/* The video decoder of the media opened last, with its thread setting
 * ("avdec_vp8 max-threads=4"), or null before one was made. */
JNM_EXPORT jstring JNICALL JNM_FRAMEOUTPUT_METHOD(videoDecoder)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return nullptr;
  gchar *description = jnm_decoders_describe(player->playbin);
  if (description == nullptr)
    return nullptr;
  jstring text = jnm_bridge_jstring_from_utf8(env, description);
  g_free(description);
  return text;
}

/* Frames the video sink dropped for lateness, or -1 without a video sink
 * of the player's choosing. */
JNM_EXPORT jlong JNICALL JNM_FRAMEOUTPUT_METHOD(droppedFrames)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return -1;
  GstElement *sink = nullptr;
  g_object_get(player->playbin, "video-sink", &sink, nullptr);
  if (sink == nullptr)
    return -1;
  guint64 dropped = jnm_videosink_dropped(sink);
  gst_object_unref(sink);
  return static_cast<jlong>(dropped);
}

/* Direct frame output: frames in `format` (a GStreamer format name), or in
 * the decoder's own format when it is null. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(configureDirectSink)(JNIEnv *env, jclass, jobject handle,
                                                               jstring format)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  gchar *name = format != nullptr ? jnm_bridge_utf8_from_jstring(env, format) : nullptr;
  if (format != nullptr && name == nullptr)
    return;  /* an exception is pending */
  GstElement *sink = jnm_directsink_new(env, player, name);
  g_free(name);
  g_object_set(player->playbin, "video-sink", sink, nullptr);
  player->overlaySink = nullptr;
}

/* Frame delivery: jnm_decodingplayer_set_caps, jnm_decodingplayer_deliver_frame
 * and clear. frameLock serialises every touch of frameBuffer and of the
 * cached render thread: clear() runs on a Java thread and deletes the weak
 * reference that the streaming thread promotes, so the promotion and the
 * deletion must never overlap. The lock is never held across a call into
 * Java, and a promoted local reference stays valid after clear(). */

/* Replaces the frame array with `array` (a local reference, or null). */
static void jnm_decodingplayer_set_frame_buffer(JnmDecodingPlayer *player, JNIEnv *env, jobject array)
{
  g_rec_mutex_lock(&player->frameLock);
  if (player->frameBuffer != nullptr)
    env->DeleteWeakGlobalRef(player->frameBuffer);
  player->frameBuffer = array != nullptr ? env->NewWeakGlobalRef(array) : nullptr;
  g_rec_mutex_unlock(&player->frameLock);
}

/* The frame rate goes to a Java player that takes it, ahead of the size
 * that makes the new format; one that does not is left alone, quietly. */
static void jnm_decodingplayer_tell_frame_rate(JNIEnv *env, jobject target, gint numerator, gint denominator)
{
  JnmLocalRef cls(env, env->GetObjectClass(target));
  jmethodID method = cls ? env->GetMethodID(static_cast<jclass>(cls.get()), "setFrameRate", "(II)V") : nullptr;
  if (method == nullptr) {
    if (env->ExceptionCheck())
      env->ExceptionClear();  /* NoSuchMethodError: an older Java player */
    return;
  }
  env->CallVoidMethod(target, method, numerator, denominator);
  jnm_bridge_clear_exception(env);
}

gboolean jnm_decodingplayer_set_caps(JnmDecodingPlayer *player, GstCaps *caps)
{
  if (!gst_caps_is_fixed(caps) || jnm_decodingplayer_is_released(player))
    return FALSE;
  GstStructure *structure = gst_caps_get_structure(caps, 0);
  gint width = 0, height = 0;
  if (gst_structure_get_int(structure, "width", &width))
    gst_structure_get_int(structure, "height", &height);
  gint parN = 1, parD = 1;
  if (gst_structure_has_field(structure, "pixel-aspect-ratio") &&
      !gst_structure_get_fraction(structure, "pixel-aspect-ratio", &parN, &parD)) {
    parN = 1;
    parD = 1;
  }

  gint fpsN = 0, fpsD = 1;
  if (!gst_structure_get_fraction(structure, "framerate", &fpsN, &fpsD) || fpsD <= 0) {
    fpsN = 0;
    fpsD = 1;
  }

  bool outOfMemory = false;
  bool called = jnm_decodingplayer_call(
      player, "setVideoSize", "(IIII)[B",
      [&](JNIEnv *env, jobject target, jmethodID method) {
        jnm_decodingplayer_tell_frame_rate(env, target, fpsN, fpsD);
        jobject array = env->CallObjectMethod(target, method, width, height, parN, parD);
        /* A setVideoSize that threw returned no array: the old one (of the
         * old size) must not receive the new frames either. */
        jthrowable thrown = env->ExceptionOccurred();
        if (thrown != nullptr) {
          env->ExceptionClear();
          jclass oom = env->FindClass("java/lang/OutOfMemoryError");
          if (oom != nullptr) {
            outOfMemory = env->IsInstanceOf(thrown, oom);
            env->DeleteLocalRef(oom);
          }
          jnm_bridge_clear_exception(env);
          if (!outOfMemory) {
            /* Reported as before: on the thread that made the call. */
            env->Throw(thrown);
            jnm_bridge_clear_exception(env);
          }
          env->DeleteLocalRef(thrown);
          if (array != nullptr) {
            env->DeleteLocalRef(array);
            array = nullptr;
          }
        }
        /* Stored before the one-shot call ends, while the local reference
         * is still valid. */
        jnm_decodingplayer_set_frame_buffer(player, env, array);
        if (array != nullptr)
          env->DeleteLocalRef(array);
      });
  if (outOfMemory) {
    /* Playing on without frames would look like a normal end to the user;
     * this ends playback with an error that says why. */
    GError *error = g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT,
                                "Could not allocate the frame array for %dx%d video: the Java heap is full",
                                width, height);
    gst_element_post_message(player->playbin,
                             gst_message_new_error(GST_OBJECT(player->playbin), error, "setVideoSize threw OutOfMemoryError"));
    g_error_free(error);
    return FALSE;
  }
  return called ? TRUE : FALSE;
}

/* Maps `memory` for reading for the life of the scope. */
class JnmScopedMemoryMap {
public:
  explicit JnmScopedMemoryMap(GstMemory *memory) : memory_(memory)
  {
    mapped_ = memory_ != nullptr && gst_memory_map(memory_, &info_, GST_MAP_READ);
  }
  ~JnmScopedMemoryMap()
  {
    if (mapped_)
      gst_memory_unmap(memory_, &info_);
    if (memory_ != nullptr)
      gst_memory_unref(memory_);
  }
  JnmScopedMemoryMap(const JnmScopedMemoryMap &) = delete;
  JnmScopedMemoryMap &operator=(const JnmScopedMemoryMap &) = delete;

  bool mapped() const { return mapped_ && info_.data != nullptr; }
  const jbyte *data() const { return reinterpret_cast<const jbyte *>(info_.data); }
  gsize size() const { return info_.size; }

private:
  GstMemory *memory_;
  GstMapInfo info_{};
  bool mapped_ = false;
};

/* A frame this large is evicted from the caches long before Java reads it
 * (a 1080p frame is 8 MB), so it is copied with streaming stores: they write
 * whole cache lines straight to memory instead of first reading each line of
 * the array into the cache, which saves about a fifth of the copy's time.
 * Smaller frames take the plain copy and stay in cache for the reader. */
static constexpr gsize jnmStreamingCopyMin = 1 << 20;

/* The one copy of a frame into the Java array, whose length is `size`. */
static void jnm_decodingplayer_copy_frame(JNIEnv *env, jbyteArray array, const jbyte *data, gsize size)
{
  if (size >= jnmStreamingCopyMin) {
    /* Nothing but the copy happens inside the critical region: no JNI call,
     * nothing that blocks. */
    void *elements = env->GetPrimitiveArrayCritical(array, nullptr);
    if (elements != nullptr) {
      jnm_decodingplayer_stream_copy(elements, data, size);
      env->ReleasePrimitiveArrayCritical(array, elements, 0);
      return;
    }
    /* The VM could not give direct access (it would have had to allocate a
     * copy and was out of memory): copy the plain way, which needs none. */
    if (env->ExceptionCheck())
      env->ExceptionClear();
  }
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), data);
}

bool jnm_decodingplayer_convert_into(JNIEnv *env, jarray array, bool intArray, const GstVideoFrame *in,
                                     const JnmFrameConversion *conversion)
{
  gsize size = GST_VIDEO_INFO_SIZE(&conversion->out);
  /* The converter writes into the array itself; inside the critical region
   * nothing but the conversion runs (its worker threads never touch Java). */
  void *elements = env->GetPrimitiveArrayCritical(array, nullptr);
  void *target = elements;
  bool converted = false;
  if (elements == nullptr) {
    /* No direct access (the VM would have had to copy and is out of
     * memory): convert into native memory and copy the plain way. */
    if (env->ExceptionCheck())
      env->ExceptionClear();
    target = g_try_malloc(size);
  }
  if (target != nullptr) {
    GstBuffer *wrapped = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), target, size, 0, size,
                                                     nullptr, nullptr);
    GstVideoFrame out;
    converted = gst_video_frame_map(&out, const_cast<GstVideoInfo *>(&conversion->out), wrapped, GST_MAP_WRITE);
    if (converted) {
      gst_video_converter_frame(conversion->converter, in, &out);
      gst_video_frame_unmap(&out);
    }
    gst_buffer_unref(wrapped);
  }
  if (elements != nullptr) {
    env->ReleasePrimitiveArrayCritical(array, elements, 0);
  } else if (target != nullptr) {
    if (converted) {
      if (intArray)
        env->SetIntArrayRegion(static_cast<jintArray>(array), 0, static_cast<jsize>(size / 4),
                               static_cast<const jint *>(target));
      else
        env->SetByteArrayRegion(static_cast<jbyteArray>(array), 0, static_cast<jsize>(size),
                                static_cast<const jbyte *>(target));
    }
    g_free(target);
  }
  return converted;
}

/* Converts the frame into the Java array, whose length is the converted
 * frame's size. */
static bool jnm_decodingplayer_convert_frame(JNIEnv *env, jbyteArray array, GstBuffer *buffer,
                                             const JnmFrameConversion *conversion)
{
  /* Fails for a buffer too small for the negotiated format. */
  GstVideoFrame in;
  if (!gst_video_frame_map(&in, const_cast<GstVideoInfo *>(&conversion->in), buffer, GST_MAP_READ))
    return false;
  bool converted = jnm_decodingplayer_convert_into(env, array, false, &in, conversion);
  gst_video_frame_unmap(&in);
  return converted;
}

GstFlowReturn jnm_decodingplayer_deliver_frame(JnmDecodingPlayer *player, GstBuffer *buffer,
                                               const JnmFrameConversion *conversion)
{
  JNIEnv *env = nullptr;
  jobject array = nullptr;
  g_rec_mutex_lock(&player->frameLock);
  bool attached = jnm_bridge_cached_env(player->vm, player->renderThread, player->renderEnv, &env);
  if (!attached)
    player->renderEnv = nullptr;
  else if (env != nullptr && player->frameBuffer != nullptr)
    array = env->NewLocalRef(player->frameBuffer);  /* null once the array is collected */
  g_rec_mutex_unlock(&player->frameLock);

  if (!attached) {
    jnm_bridge_diag_print(JNM_DIAG_ERROR, "Could not attach thread to JVM!");
    return GST_FLOW_ERROR;
  }
  if (env == nullptr)
    return GST_FLOW_ERROR;
  if (array == nullptr)
    return GST_FLOW_OK;
  JnmLocalRef arrayRef(env, array);
  auto byteArray = static_cast<jbyteArray>(array);
  auto length = static_cast<gsize>(env->GetArrayLength(byteArray));

  if (conversion != nullptr) {
    if (length != GST_VIDEO_INFO_SIZE(&conversion->out) ||
        !jnm_decodingplayer_convert_frame(env, byteArray, buffer, conversion))
      return GST_FLOW_OK;
  } else {
    /* One block: a frame split over several memories is merged here. */
    JnmScopedMemoryMap map(gst_buffer_get_all_memory(buffer));
    if (!map.mapped() || length != map.size())
      return GST_FLOW_OK;
    jnm_decodingplayer_copy_frame(env, byteArray, map.data(), map.size());
  }
  jnm_decodingplayer_media_data_flows(player);
  JnmLocalRef target(env, jnm_decodingplayer_peer(env, player));
  if (target) {
    JnmCallbackScope scope;
    /* GStreamer's "no time" is all bits set, which is -1 in Java. */
    if (player->renderWithTime)
      env->CallVoidMethod(target.get(), player->renderMethod, static_cast<jlong>(GST_BUFFER_PTS(buffer)));
    else
      env->CallVoidMethod(target.get(), player->renderMethod);
  }
  jnm_bridge_clear_exception(env);
  return GST_FLOW_OK;
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(clear)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return;
  g_rec_mutex_lock(&player->frameLock);
  if (player->frameBuffer != nullptr) {
    env->DeleteWeakGlobalRef(player->frameBuffer);
    player->frameBuffer = nullptr;
  }
  /* The next frame looks its environment up afresh. */
  player->renderThread = 0;
  g_rec_mutex_unlock(&player->frameLock);
}
