/* JnmDecodingPlayer: the native half of GstMediaDecodingPlayer. */
#include "jnm_decodingplayer.h"

#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include "jnm_bridge.h"
#include "jnm_videosink.h"

#define JNM_PLAYER_METHOD(name) Java_corvane_video_impl_gstreamer_GstMediaDecodingPlayer_##name

G_DEFINE_TYPE(JnmDecodingPlayer, jnm_decodingplayer, GST_TYPE_OBJECT)

/* Weak, so that a class loader could still be unloaded; every use promotes
 * it first. */
static jweak exceptionClassRef = nullptr;

static void jnm_decodingplayer_class_init(JnmDecodingPlayerClass *klass)
{
}

static void jnm_decodingplayer_init(JnmDecodingPlayer *player)
{
  player->loop = g_main_loop_new(nullptr, FALSE);
  player->playbin = gst_element_factory_make("playbin", "play");
  if (player->playbin != nullptr)
    gst_object_ref_sink(player->playbin);
  g_rec_mutex_init(&player->frameLock);
}

static JnmDecodingPlayer *jnm_decodingplayer_from(JNIEnv *env, jobject handle)
{
  return jnm_bridge_from_handle<JnmDecodingPlayer>(env, handle);
}

static void callJavaVoidMethod(JnmDecodingPlayer *player, const char *name)
{
  if (player->vm == nullptr)
    return;
  jnm_bridge_call_once(player->vm, player->player, name, "()V",
                       [](JNIEnv *env, jobject target, jmethodID method) {
                         env->CallVoidMethod(target, method);
                       });
}

/* Deletes what init made, in the order release documents. Safe on a player
 * that init gave up on half-way. */
static void jnm_decodingplayer_free(JNIEnv *env, JnmDecodingPlayer *player)
{
  g_rec_mutex_lock(&player->frameLock);
  if (player->frameBuffer != nullptr) {
    env->DeleteWeakGlobalRef(player->frameBuffer);
    player->frameBuffer = nullptr;
  }
  g_rec_mutex_unlock(&player->frameLock);
  if (player->player != nullptr) {
    env->DeleteWeakGlobalRef(player->player);
    player->player = nullptr;
  }
  if (player->playerClass != nullptr) {
    env->DeleteGlobalRef(player->playerClass);
    player->playerClass = nullptr;
  }
  g_free(player->uri);
  player->uri = nullptr;
  if (player->busWatchId != 0) {
    /* The pipeline never reached NULL under a running loop (open failed, or
     * no loop ran); a watch left behind would be dispatched on a freed
     * player by whichever loop next runs the default context. */
    g_source_remove(player->busWatchId);
    player->busWatchId = 0;
  }
  if (player->playbin != nullptr) {
    gst_object_unref(player->playbin);
    player->playbin = nullptr;
  }
  if (player->loop != nullptr) {
    g_main_loop_unref(player->loop);
    player->loop = nullptr;
  }
  g_rec_mutex_clear(&player->frameLock);
  gst_object_unref(player);
}

JNM_EXPORT jobject JNICALL JNM_PLAYER_METHOD(init)(JNIEnv *env, jobject self)
{
  JavaVM *vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK)
    return nullptr;

  auto *player = static_cast<JnmDecodingPlayer *>(g_object_new(JNM_TYPE_DECODINGPLAYER, nullptr));
  gst_object_ref_sink(player);

  jclass exceptionClass = env->FindClass("tev/media/NativeMediaSystemException");
  if (exceptionClass == nullptr) {
    puts("Could not find exception class");
    jnm_decodingplayer_free(env, player);
    return nullptr;
  }
  /* One reference serves every player; making a new one per init would leak
   * a weak global each time. */
  if (exceptionClassRef == nullptr || env->IsSameObject(exceptionClassRef, nullptr)) {
    if (exceptionClassRef != nullptr)
      env->DeleteWeakGlobalRef(exceptionClassRef);
    exceptionClassRef = env->NewWeakGlobalRef(exceptionClass);
  }
  env->DeleteLocalRef(exceptionClass);

  player->vm = vm;
  player->player = env->NewWeakGlobalRef(self);

  jobject handle = jnm_bridge_new_handle(env, player, sizeof(JnmDecodingPlayer));
  if (handle == nullptr) {
    jnm_decodingplayer_free(env, player);
    return nullptr;
  }

  jclass cls = env->GetObjectClass(self);
  if (cls == nullptr) {
    puts("Could not find class");
    env->DeleteLocalRef(handle);
    jnm_decodingplayer_free(env, player);
    return nullptr;
  }
  player->playerClass = static_cast<jclass>(env->NewGlobalRef(cls));
  player->renderMethod = env->GetMethodID(cls, "render", "()V");
  env->DeleteLocalRef(cls);
  if (player->renderMethod == nullptr) {
    puts("Could not find method ID");
    env->DeleteLocalRef(handle);
    jnm_decodingplayer_free(env, player);
    return nullptr;
  }
  return handle;
}

static void jnm_decodingplayer_throw(JNIEnv *env, const char *message)
{
  jobject cls = exceptionClassRef != nullptr ? env->NewLocalRef(exceptionClassRef) : nullptr;
  if (cls == nullptr)
    cls = env->FindClass("tev/media/NativeMediaSystemException");
  if (cls == nullptr)
    return;  /* NoClassDefFoundError is pending instead */
  env->ThrowNew(static_cast<jclass>(cls), message);
  env->DeleteLocalRef(cls);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(open)(JNIEnv *env, jclass, jobject handle, jstring uri)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || uri == nullptr)
    return;
  const char *chars = env->GetStringUTFChars(uri, nullptr);
  if (chars == nullptr)
    return;
  size_t length = strlen(chars);
  auto *copy = static_cast<gchar *>(g_malloc(length + 1));
  memcpy(copy, chars, length + 1);
  env->ReleaseStringUTFChars(uri, chars);
  g_free(player->uri);
  player->uri = copy;

  if (player->playbin == nullptr) {
    jnm_decodingplayer_throw(env, "Could not prepare playback engine");
    return;
  }
  g_object_set(player->playbin, "uri", player->uri, nullptr);
  /* Keep the messages posted on the way down to NULL: the watch's reaction
   * to NULL is what ends the main loop. */
  gst_pipeline_set_auto_flush_bus(GST_PIPELINE(player->playbin), FALSE);

  if (player->busWatchId == 0) {
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(player->playbin));
    player->busWatchId = gst_bus_add_watch(bus, jnm_decodingplayer_bus_callback, player);
    gst_object_unref(bus);
  }

  if (gst_element_set_state(player->playbin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
    jnm_decodingplayer_throw(env, "Could not prepare playback engine");
}

static void jnm_decodingplayer_set_state(JNIEnv *env, jobject handle, GstState state)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  gst_element_set_state(player->playbin, state);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(start)(JNIEnv *env, jclass, jobject handle)
{
  jnm_decodingplayer_set_state(env, handle, GST_STATE_PLAYING);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(stop)(JNIEnv *env, jclass, jobject handle)
{
  jnm_decodingplayer_set_state(env, handle, GST_STATE_PAUSED);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(close)(JNIEnv *env, jclass, jobject handle)
{
  jnm_decodingplayer_set_state(env, handle, GST_STATE_NULL);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(gMainLoopRun)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return;
  g_main_loop_run(player->loop);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(release)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player != nullptr)
    jnm_decodingplayer_free(env, player);
  jnm_bridge_puts_flush("gst release");
}

/* ---- bus watch ---- */

static void jnm_decodingplayer_on_error(JnmDecodingPlayer *player, GstMessage *message)
{
  GError *error = nullptr;
  gchar *debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const char *text = error != nullptr ? error->message : nullptr;
  g_print("Error: %s %s\n", text, debug);
  if (player->vm != nullptr) {
    jnm_bridge_call_once(player->vm, player->player, "error", "(Ljava/lang/String;)V",
                         [text](JNIEnv *env, jobject target, jmethodID method) {
                           JnmLocalRef string(env, env->NewStringUTF(text != nullptr ? text : ""));
                           if (!string) {
                             jnm_bridge_clear_exception(env);
                             return;
                           }
                           env->CallVoidMethod(target, method, string.get());
                         });
  }
  if (error != nullptr)
    g_error_free(error);
  g_free(debug);
}

static gboolean jnm_decodingplayer_on_state_changed(JnmDecodingPlayer *player, GstMessage *message)
{
  if (GST_MESSAGE_SRC(message) != GST_OBJECT(player->playbin))
    return TRUE;
  GstState oldState, newState, pending;
  gst_message_parse_state_changed(message, &oldState, &newState, &pending);
  if (oldState == GST_STATE_NULL && newState == GST_STATE_READY) {
    callJavaVoidMethod(player, "opened");
    return TRUE;
  }
  if (newState == GST_STATE_PLAYING) {
    callJavaVoidMethod(player, "started");
    return TRUE;
  }
  if (newState == GST_STATE_NULL) {
    /* Last touch of the player: once the loop quits, the gMainLoopRun
     * thread may release it while this dispatch is still unwinding. */
    player->busWatchId = 0;
    g_main_loop_quit(player->loop);
    return FALSE;
  }
  return TRUE;
}

static void jnm_decodingplayer_on_duration_changed(JnmDecodingPlayer *player)
{
  gint64 duration = jnm_decodingplayer_getDuration(player);
  if (duration <= 0 || player->vm == nullptr)
    return;
  jnm_bridge_call_once(player->vm, player->player, "durationAvailable", "(J)V",
                       [duration](JNIEnv *env, jobject target, jmethodID method) {
                         env->CallVoidMethod(target, method, static_cast<jlong>(duration));
                       });
}

gboolean jnm_decodingplayer_bus_callback(GstBus *bus, GstMessage *message, gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);

  if (gst_is_video_overlay_prepare_window_handle_message(message))
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)), player->windowHandle);

  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_EOS:
    callJavaVoidMethod(player, "endOfStream");
    return TRUE;
  case GST_MESSAGE_ERROR:
    jnm_decodingplayer_on_error(player, message);
    return TRUE;
  case GST_MESSAGE_STATE_CHANGED:
    return jnm_decodingplayer_on_state_changed(player, message);
  case GST_MESSAGE_DURATION_CHANGED:
    jnm_decodingplayer_on_duration_changed(player);
    return TRUE;
  default:
    return TRUE;
  }
}

/* ---- transport ---- */

gint64 jnm_decodingplayer_getDuration(JnmDecodingPlayer *player)
{
  gint64 duration = -1;
  if (player->playbin == nullptr ||
      !gst_element_query_duration(player->playbin, GST_FORMAT_TIME, &duration))
    return -1;
  return duration;
}

JNM_EXPORT jlong JNICALL JNM_PLAYER_METHOD(getDuration)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return -1;
  return jnm_decodingplayer_getDuration(player);
}

JNM_EXPORT jlong JNICALL JNM_PLAYER_METHOD(getPosition)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  gint64 position = -1;
  if (player == nullptr || player->playbin == nullptr ||
      !gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position))
    return -1;
  return position;
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(seek)(JNIEnv *env, jclass, jobject handle, jlong position)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  gst_element_seek_simple(player->playbin, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, position);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(rewind)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  /* Position 0 in time, not in the default format: oggdemux fails a
   * default-format seek with "Internal data stream error" (and the position
   * is lost), while every demuxer seeks in time. */
  gst_element_seek_simple(player->playbin, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(frameStep)(JNIEnv *env, jclass, jobject handle, jlong count)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  GstElement *sink = nullptr;
  g_object_get(player->playbin, "video-sink", &sink, nullptr);
  if (sink == nullptr)
    return;  /* nothing to step before a video sink is installed */
  GstEvent *step = gst_event_new_step(GST_FORMAT_BUFFERS, static_cast<guint64>(count), 1.0, TRUE, FALSE);
  gst_element_send_event(sink, step);
  gst_object_unref(sink);
}

/* ---- video output ---- */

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
  g_object_set(player->playbin, "video-sink", sink, nullptr);
  player->overlaySink = sink;
}

/* Frame delivery: jnm_decodingplayer_set_caps, jnm_decodingplayer_show_frame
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

gboolean jnm_decodingplayer_set_caps(JnmDecodingPlayer *player, GstCaps *caps)
{
  if (!gst_caps_is_fixed(caps))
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

  bool called = jnm_bridge_call_once(
      player->vm, player->player, "setVideoSize", "(IIII)[B",
      [&](JNIEnv *env, jobject target, jmethodID method) {
        jobject array = env->CallObjectMethod(target, method, width, height, parN, parD);
        /* A setVideoSize that threw returned no array: the old one (of the
         * old size) must not receive the new frames either. */
        if (jnm_bridge_clear_exception(env) && array != nullptr) {
          env->DeleteLocalRef(array);
          array = nullptr;
        }
        /* Stored before the one-shot call ends, while the local reference
         * is still valid. */
        jnm_decodingplayer_set_frame_buffer(player, env, array);
        if (array != nullptr)
          env->DeleteLocalRef(array);
      });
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

/* Copies `size` bytes with streaming stores where the CPU has them; any
 * alignment of either pointer and any size. */
static void jnm_decodingplayer_stream_copy(void *dest, const void *src, gsize size)
{
#if defined(__SSE2__)
  auto *d = static_cast<guint8 *>(dest);
  auto *s = static_cast<const guint8 *>(src);
  /* Up to the next cache line of the destination with a plain copy, so that
   * every streaming store below is aligned and fills whole lines. */
  gsize head = (64 - (reinterpret_cast<guintptr>(d) & 63)) & 63;
  if (head > size)
    head = size;
  memcpy(d, s, head);
  d += head;
  s += head;
  size -= head;
  for (; size >= 64; size -= 64, d += 64, s += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 32));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 48));
    _mm_stream_si128(reinterpret_cast<__m128i *>(d), a);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + 48), e);
  }
  /* Streaming stores are weakly ordered: make them visible before Java,
   * possibly on another core, reads the array. */
  _mm_sfence();
  memcpy(d, s, size);
#else
  memcpy(dest, src, size);
#endif
}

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

GstFlowReturn jnm_decodingplayer_show_frame(JnmDecodingPlayer *player, GstBuffer *buffer)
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
    g_print("Could not attach thread to JVM!");
    return GST_FLOW_ERROR;
  }
  if (env == nullptr)
    return GST_FLOW_ERROR;
  if (array == nullptr)
    return GST_FLOW_OK;
  JnmLocalRef arrayRef(env, array);
  auto byteArray = static_cast<jbyteArray>(array);

  /* One block: a frame split over several memories is merged here. */
  JnmScopedMemoryMap map(gst_buffer_get_all_memory(buffer));
  if (!map.mapped() || static_cast<gsize>(env->GetArrayLength(byteArray)) != map.size())
    return GST_FLOW_OK;
  jnm_decodingplayer_copy_frame(env, byteArray, map.data(), map.size());
  JnmLocalRef target(env, env->NewLocalRef(player->player));
  if (target)
    env->CallVoidMethod(target.get(), player->renderMethod);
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

/* ---- audio output ---- */

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setAudioSink)(JNIEnv *env, jclass, jobject handle,
                                                        jobject audioHandle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  auto *sink = jnm_bridge_from_handle<GstElement>(env, audioHandle);
  if (player == nullptr || player->playbin == nullptr || sink == nullptr)
    return;
  g_object_set(player->playbin, "audio-sink", sink, nullptr);
}

/* ---- overlay window ---- */

#include <jawt.h>
#include <jawt_md.h>

/* The native X window of an AWT component, obtained through the AWT native
 * interface, becomes the X video sink's window. The drawing surface is locked
 * only for as long as it takes to read the drawable. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setVideoSinkWindow)(JNIEnv *env, jclass, jobject handle,
                                                              jobject component)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || component == nullptr)
    return;

  JAWT awt;
  awt.version = JAWT_VERSION_1_3;
  if (JAWT_GetAWT(env, &awt) == JNI_FALSE) {
    jnm_bridge_puts_flush("Could not get AWT");
    return;
  }
  JAWT_DrawingSurface *surface = awt.GetDrawingSurface(env, component);
  if (surface == nullptr) {
    jnm_bridge_puts_flush("Could not get drawing surface");
    return;
  }

  /* A failed lock (a component without a peer yet, a headless toolkit) has
   * already let go of the AWT lock, or never took it: asking for the info or
   * unlocking would touch toolkit state that is not there, which brings the
   * VM down when no window has been shown yet. The surface is still freed. */
  jint lock = surface->Lock(surface);
  if ((lock & JAWT_LOCK_ERROR) != 0) {
    jnm_bridge_puts_flush("Could not get drawing surface info");
    awt.FreeDrawingSurface(surface);
    return;
  }
  JAWT_DrawingSurfaceInfo *info = surface->GetDrawingSurfaceInfo(surface);
  if (info == nullptr) {
    jnm_bridge_puts_flush("Could not get drawing surface info");
    surface->Unlock(surface);
    awt.FreeDrawingSurface(surface);
    return;
  }
  auto *x11 = static_cast<JAWT_X11DrawingSurfaceInfo *>(info->platformInfo);
  guintptr drawable = x11 != nullptr ? static_cast<guintptr>(x11->drawable) : 0;
  surface->FreeDrawingSurfaceInfo(info);
  /* Unlocking also flushes the toolkit's X connection, so the sink, which
   * talks to the server over a connection of its own, finds the window. */
  surface->Unlock(surface);
  awt.FreeDrawingSurface(surface);

  player->windowHandle = drawable;
  if (drawable != 0 && player->overlaySink != nullptr)
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(player->overlaySink), drawable);
  else
    g_print("Could not set X overlay!");
}
