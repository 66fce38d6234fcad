/* JnmAudioSink: forwards the audio sink's device calls to a Java AudioSink.
 *
 * GStreamer's ring-buffer thread calls write once per segment, and delay is
 * asked whenever anyone reads the audio clock, so those two keep their
 * threads attached and reuse a cached JNIEnv and the method IDs found at
 * init. The rare calls (prepare, reset, close) are one-shot calls. */
#include "jnm_audiosink.h"

#include <cstdio>

#include "jnm_bridge.h"

#define JNM_AUDIOSINK_METHOD(name) Java_corvane_video_impl_gstreamer_AudioSink_##name

G_DEFINE_TYPE(JnmAudioSink, jnm_audiosink, GST_TYPE_AUDIO_SINK)

static GstStaticPadTemplate gstSinkPadTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw,format={ S32LE, S32BE, S24LE, S24BE, S16LE, S16BE },layout=interleaved"));

static JnmAudioSink *jnm_audiosink_cast(GstAudioSink *base)
{
  return reinterpret_cast<JnmAudioSink *>(base);
}

static gboolean jnm_audiosink_open(GstAudioSink *base)
{
  return TRUE;
}

static gboolean jnm_audiosink_prepare(GstAudioSink *base, GstAudioRingBufferSpec *spec)
{
  JnmAudioSink *self = jnm_audiosink_cast(base);
  const GstAudioInfo *info = &spec->info;
  const jint rate = GST_AUDIO_INFO_RATE(info);
  const jint bytesPerFrame = GST_AUDIO_INFO_BPF(info);
  const jint channels = GST_AUDIO_INFO_CHANNELS(info);
  const jboolean bigEndian =
      info->finfo != nullptr && GST_AUDIO_FORMAT_INFO_ENDIANNESS(info->finfo) == G_BIG_ENDIAN;
  const jint bufferSize = spec->segsize * spec->segtotal;

  jboolean ready = JNI_FALSE;
  bool attachFailed = false;
  jnm_bridge_call_once(
      self->vm, self->sink, "audioOpen", "(IIIZI)Z",
      [&](JNIEnv *env, jobject target, jmethodID method) {
        ready = env->CallBooleanMethod(target, method, rate, bytesPerFrame, channels, bigEndian,
                                       bufferSize);
        /* A sink that threw is not ready, whatever the VM left as result. */
        if (env->ExceptionCheck())
          ready = JNI_FALSE;
      },
      &attachFailed);
  if (attachFailed) {
    jnm_bridge_diag_line(JNM_DIAG_ERROR, "audiosink open failed!", JNM_DIAG_PUTS_FLUSH);
    return FALSE;
  }
  return ready ? TRUE : FALSE;
}

static gboolean jnm_audiosink_unprepare(GstAudioSink *base)
{
  return TRUE;
}

static gboolean jnm_audiosink_close(GstAudioSink *base)
{
  JnmAudioSink *self = jnm_audiosink_cast(base);
  jboolean closed = JNI_FALSE;
  bool called = jnm_bridge_call_once(self->vm, self->sink, "audioClose", "()Z",
                                     [&](JNIEnv *env, jobject target, jmethodID method) {
                                       closed = env->CallBooleanMethod(target, method);
                                       if (env->ExceptionCheck())
                                         closed = JNI_FALSE;
                                     });
  if (!called)
    return FALSE;
  /* The call may have detached this thread; whichever hot path had it
   * cached must look its environment up again. */
  g_mutex_lock(&self->envLock);
  self->delayThread = 0;
  self->writeThread = 0;
  g_mutex_unlock(&self->envLock);
  return closed ? TRUE : FALSE;
}

static gint jnm_audiosink_write(GstAudioSink *base, gpointer data, guint length)
{
  JnmAudioSink *self = jnm_audiosink_cast(base);
  JNIEnv *env = nullptr;
  g_mutex_lock(&self->envLock);
  bool attached = jnm_bridge_cached_env(self->vm, self->writeThread, self->writeEnv, &env);
  g_mutex_unlock(&self->envLock);
  if (!attached || env == nullptr) {
    jnm_bridge_diag_print(JNM_DIAG_ERROR, "Could not write audio\n");
    jnm_bridge_diag_print(JNM_DIAG_ERROR, "Could not write audio\n");
    return 0;
  }
  if (self->sink == nullptr)
    return 0;
  /* A Java array holds at most G_MAXINT32 bytes. */
  jbyteArray array =
      length <= static_cast<guint>(G_MAXINT32) ? env->NewByteArray(static_cast<jsize>(length)) : nullptr;
  if (array == nullptr) {
    /* Out of memory: nothing consumed, and no OutOfMemoryError may stay
     * pending on a thread that never returns to Java. */
    jnm_bridge_clear_exception(env);
    return 0;
  }
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(length), static_cast<const jbyte *>(data));
  jint written;
  {
    JnmCallbackScope scope;
    written = env->CallIntMethod(self->sink, self->writeMethod, array);
  }
  env->DeleteLocalRef(array);
  if (jnm_bridge_clear_exception(env)) {
    /* A sink that threw consumed nothing it can vouch for. Reporting 0 would
     * make the base class offer the same bytes again at once, for ever if
     * the sink keeps throwing, so that playback stalls in a busy loop; a
     * negative result drops this segment and playback goes on. */
    return -1;
  }
  return written;
}

static guint jnm_audiosink_delay(GstAudioSink *base)
{
  JnmAudioSink *self = jnm_audiosink_cast(base);
  JNIEnv *env = nullptr;
  /* Asked from the ring buffer's thread and from any thread that reads the
   * clock (a position query), possibly at once: the cache is read and
   * replaced under the lock, and each caller leaves with its own thread's
   * environment. */
  g_mutex_lock(&self->envLock);
  bool attached = jnm_bridge_cached_env(self->vm, self->delayThread, self->delayEnv, &env);
  if (!attached)
    self->delayEnv = nullptr;
  g_mutex_unlock(&self->envLock);
  if (!attached) {
    jnm_bridge_diag_print(JNM_DIAG_ERROR, "Could not attach audio delay thread to JVM\n");
    return 0;
  }
  if (env == nullptr) {
    jnm_bridge_diag_printerr(JNM_DIAG_ERROR, "Could not get JVM environment!\n");
    return 0;
  }
  if (self->sink == nullptr)
    return 0;
  jint frames;
  {
    JnmCallbackScope scope;
    frames = env->CallIntMethod(self->sink, self->delayMethod);
  }
  if (jnm_bridge_clear_exception(env))
    return 0;
  /* A negative count would wrap to about four billion frames and stop the
   * audio clock; nothing queued is the only sane reading of it. */
  return frames > 0 ? static_cast<guint>(frames) : 0;
}

static void jnm_audiosink_reset(GstAudioSink *base)
{
  JnmAudioSink *self = jnm_audiosink_cast(base);
  if (self->vm == nullptr)
    return;
  jnm_bridge_call_once(self->vm, self->sink, "audioReset", "()V",
                       [](JNIEnv *env, jobject target, jmethodID method) {
                         env->CallVoidMethod(target, method);
                       });
}

static void jnm_audiosink_finalize(GObject *object);

static void jnm_audiosink_class_init(JnmAudioSinkClass *klass)
{
  G_OBJECT_CLASS(klass)->finalize = jnm_audiosink_finalize;
  GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
  GstAudioSinkClass *audioSinkClass = GST_AUDIO_SINK_CLASS(klass);

  gst_element_class_add_static_pad_template(elementClass, &gstSinkPadTemplate);
  gst_element_class_set_static_metadata(elementClass, "Java audio sink", "Sink/Audio",
                                        "Hands PCM audio to a Java AudioSink", "jnm-gstreamer");

  audioSinkClass->open = jnm_audiosink_open;
  audioSinkClass->prepare = jnm_audiosink_prepare;
  audioSinkClass->unprepare = jnm_audiosink_unprepare;
  audioSinkClass->close = jnm_audiosink_close;
  audioSinkClass->write = jnm_audiosink_write;
  audioSinkClass->delay = jnm_audiosink_delay;
  audioSinkClass->reset = jnm_audiosink_reset;
}

static void jnm_audiosink_finalize(GObject *object)
{
  g_mutex_clear(&reinterpret_cast<JnmAudioSink *>(object)->envLock);
  G_OBJECT_CLASS(jnm_audiosink_parent_class)->finalize(object);
}

static void jnm_audiosink_init(JnmAudioSink *sink)
{
  g_mutex_init(&sink->envLock);
}

/* Deletes the Java references and drops the handle's reference to the
 * element. Safe on a sink that init gave up on half-way, and with the lookup
 * error of a failed init still pending (only deletions happen here). */
static void jnm_audiosink_free(JNIEnv *env, JnmAudioSink *sink)
{
  jobject javaSink = sink->sink;
  jclass javaClass = sink->sinkClass;
  /* Cleared first: an element that lives on in a pipeline must find no
   * reference rather than a deleted one. */
  sink->sink = nullptr;
  sink->sinkClass = nullptr;
  if (javaSink != nullptr)
    env->DeleteGlobalRef(javaSink);
  if (javaClass != nullptr)
    env->DeleteGlobalRef(javaClass);
  gst_object_unref(sink);
}

JNM_EXPORT jobject JNICALL JNM_AUDIOSINK_METHOD(init)(JNIEnv *env, jobject self)
{
  JavaVM *vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK)
    return nullptr;

  auto *sink = static_cast<JnmAudioSink *>(g_object_new(JNM_TYPE_AUDIOSINK, nullptr));
  /* The handle owns a full reference; a pipeline's comes on top of it. */
  gst_object_ref_sink(sink);

  sink->vm = vm;
  sink->sink = env->NewGlobalRef(self);
  if (sink->sink == nullptr) {
    jnm_audiosink_free(env, sink);
    return nullptr;
  }

  jobject handle = jnm_bridge_new_handle(env, sink, sizeof(JnmAudioSink));
  if (handle == nullptr) {
    jnm_audiosink_free(env, sink);
    return nullptr;
  }

  jclass cls = env->GetObjectClass(sink->sink);
  if (cls == nullptr) {
    jnm_bridge_diag_line(JNM_DIAG_ERROR, "Could not find class");
    env->DeleteLocalRef(handle);
    jnm_audiosink_free(env, sink);
    return nullptr;
  }
  sink->sinkClass = static_cast<jclass>(env->NewGlobalRef(cls));
  env->DeleteLocalRef(cls);
  if (sink->sinkClass == nullptr) {
    env->DeleteLocalRef(handle);
    jnm_audiosink_free(env, sink);
    return nullptr;
  }

  /* Each lookup is checked before the next: a JNI call with the first
   * one's NoSuchMethodError pending would be an error of its own. */
  sink->writeMethod = env->GetMethodID(sink->sinkClass, "audioWrite", "([B)I");
  if (sink->writeMethod != nullptr)
    sink->delayMethod = env->GetMethodID(sink->sinkClass, "audioDelay", "()I");
  if (sink->writeMethod == nullptr || sink->delayMethod == nullptr) {
    jnm_bridge_diag_line(JNM_DIAG_ERROR, "Could not find method ID");
    /* The lookup error stays pending for the Java caller to see. */
    env->DeleteLocalRef(handle);
    jnm_audiosink_free(env, sink);
    return nullptr;
  }
  return handle;
}

JNM_EXPORT void JNICALL JNM_AUDIOSINK_METHOD(release)(JNIEnv *env, jclass, jobject handle)
{
  auto *sink = jnm_bridge_from_handle<JnmAudioSink>(env, handle);
  if (sink == nullptr)
    return;
  jnm_audiosink_free(env, sink);
}
