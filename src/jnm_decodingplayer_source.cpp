/* Media read by Java: an InputStream, a SeekableByteChannel, a byte array or
 * a jar entry, fed to playbin through GStreamer's appsrc (the player opens
 * "appsrc://" and configures the source in playbin's "source-setup").
 *
 * The data is pulled, never pushed ahead: appsrc asks for each block with
 * "need-data" on the streaming thread that wants it, and the block is read
 * from Java there and pushed before the callback returns. So at most the
 * blocks the pipeline's own queues hold are in memory, whatever the length
 * of the media, and a seek needs no coordination with another thread:
 * "seek-data" (which may come on any thread) only records the offset that
 * the next "need-data" positions the Java source at. appsrc calls both
 * without holding its own lock, and neither ever runs on the loop thread.
 *
 * The Java side (MediaSource) answers read(ByteBuffer) with the number of
 * bytes read, READ_END at the end, READ_FAILED after an exception (whose
 * text failureText() gives) or READ_CLOSED once the player is closing. */
#include <gst/gst.h>
#include <jni.h>

#include "jnm_bridge.h"
#include "jnm_decodingplayer.h"

#define JNM_SOURCE_METHOD(name) Java_corvane_video_impl_gstreamer_MediaSource_##name

GST_DEBUG_CATEGORY_STATIC(jnm_source_debug);
#define GST_CAT_DEFAULT jnm_source_debug

namespace {

/* MediaSource's read results (besides a byte count). */
constexpr jint JNM_SOURCE_READ_END = -1;
constexpr jint JNM_SOURCE_READ_FAILED = -2;
constexpr jint JNM_SOURCE_READ_CLOSED = -3;

/* GstAppStreamType, whose header this library does not include. */
constexpr gint JNM_APP_STREAM_TYPE_STREAM = 0;
constexpr gint JNM_APP_STREAM_TYPE_RANDOM_ACCESS = 2;

/* The block read when the pipeline asks for "any amount" (push mode). Large
 * enough that the calls into Java cost nothing next to decoding. */
constexpr guint JNM_SOURCE_BLOCK = 64 * 1024;
/* What appsrc may hold queued (it holds at most one block here, since each
 * block is pushed only when asked for). */
constexpr guint64 JNM_SOURCE_MAX_QUEUED = 4 * 1024 * 1024;

struct JnmPlayerSource {
  JavaVM *vm = nullptr;
  /* The Java MediaSource, strongly: it lives as long as playbin. */
  jobject source = nullptr;
  jmethodID read = nullptr;
  jmethodID seek = nullptr;
  jmethodID failureText = nullptr;
  gint64 size = -1;
  gboolean seekable = FALSE;

  /* Guards what follows: "seek-data" may come on another thread than
   * "need-data". */
  GMutex lock;
  /* The offset of the next byte the Java source gives. */
  gint64 offset = 0;
  /* An offset "seek-data" asked for that the Java source is not at yet, or
   * -1. */
  gint64 pendingSeek = -1;
  /* A failure was reported: nothing more is read, and nothing more said,
   * until the next seek. */
  gboolean failed = FALSE;
};

const char *const jnm_source_key = "jnm-player-source";

void jnm_source_free(gpointer data)
{
  auto *s = static_cast<JnmPlayerSource *>(data);
  if (s->source != nullptr && s->vm != nullptr) {
    JnmScopedAttach attach(s->vm);
    if (attach.ok())
      attach.env()->DeleteGlobalRef(s->source);
  }
  g_mutex_clear(&s->lock);
  delete s;
}

/* Posts one error from the source element, which reaches Java as error(). */
void jnm_source_fail(JnmPlayerSource *s, GstElement *appsrc, const gchar *text)
{
  g_mutex_lock(&s->lock);
  bool first = !s->failed;
  s->failed = TRUE;
  g_mutex_unlock(&s->lock);
  if (first)
    GST_ELEMENT_ERROR(appsrc, RESOURCE, READ, ("%s", text), (nullptr));
}

/* The Java source's failure text, as UTF-8 (g_free it). */
gchar *jnm_source_failure_text(JNIEnv *env, JnmPlayerSource *s)
{
  gchar *text = nullptr;
  {
    JnmCallbackScope scope;
    JnmLocalRef string(env, env->CallObjectMethod(s->source, s->failureText));
    if (!jnm_bridge_clear_exception(env) && string)
      text = jnm_bridge_utf8_from_jstring(env, static_cast<jstring>(string.get()));
  }
  jnm_bridge_clear_exception(env);
  return text != nullptr ? text : g_strdup("Could not read the media");
}

/* Moves the Java source to a pending seek's offset; false when it failed
 * (reported). */
bool jnm_source_apply_seek(JnmPlayerSource *s, JNIEnv *env, GstElement *appsrc)
{
  g_mutex_lock(&s->lock);
  gint64 target = s->pendingSeek;
  s->pendingSeek = -1;
  g_mutex_unlock(&s->lock);
  if (target < 0)
    return true;
  jboolean moved;
  {
    JnmCallbackScope scope;
    moved = env->CallBooleanMethod(s->source, s->seek, static_cast<jlong>(target));
  }
  if (jnm_bridge_clear_exception(env))
    moved = JNI_FALSE;
  if (!moved) {
    gchar *text = jnm_source_failure_text(env, s);
    jnm_source_fail(s, appsrc, text);
    g_free(text);
    return false;
  }
  g_mutex_lock(&s->lock);
  s->offset = target;
  g_mutex_unlock(&s->lock);
  return true;
}

/* Reads up to `length` bytes from Java into a new buffer; returns the count
 * or one of the READ_ results (then *out is null). */
jint jnm_source_read_block(JnmPlayerSource *s, JNIEnv *env, guint length, GstBuffer **out)
{
  *out = nullptr;
  GstBuffer *buffer = gst_buffer_new_allocate(nullptr, length, nullptr);
  if (buffer == nullptr)
    return JNM_SOURCE_READ_FAILED;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return JNM_SOURCE_READ_FAILED;
  }
  jint n;
  {
    JnmLocalRef window(env, env->NewDirectByteBuffer(map.data, static_cast<jlong>(map.size)));
    if (!window) {
      n = JNM_SOURCE_READ_FAILED;
    } else {
      JnmCallbackScope scope;
      n = env->CallIntMethod(s->source, s->read, window.get());
    }
  }
  if (jnm_bridge_clear_exception(env))
    n = JNM_SOURCE_READ_FAILED;
  gst_buffer_unmap(buffer, &map);
  if (n <= 0 || static_cast<guint>(n) > length) {
    gst_buffer_unref(buffer);
    return n <= 0 ? n : JNM_SOURCE_READ_FAILED;
  }
  gst_buffer_set_size(buffer, n);
  *out = buffer;
  return n;
}

void jnm_source_end(GstElement *appsrc)
{
  GstFlowReturn ret;
  g_signal_emit_by_name(appsrc, "end-of-stream", &ret);
}

/* appsrc's "need-data", on the streaming thread that waits for the data. */
void jnm_source_need_data(GstElement *appsrc, guint length, gpointer data)
{
  auto *s = static_cast<JnmPlayerSource *>(data);
  JNIEnv *env = nullptr;
  if (jnm_bridge_attach_for_life(s->vm, &env) != JNI_OK || env == nullptr) {
    jnm_source_fail(s, appsrc, "Could not read the media: the streaming thread cannot call Java");
    return;
  }
  g_mutex_lock(&s->lock);
  gboolean failed = s->failed && s->pendingSeek < 0;
  g_mutex_unlock(&s->lock);
  if (failed)
    return;
  if (!jnm_source_apply_seek(s, env, appsrc))
    return;

  if (length == 0 || length == G_MAXUINT)
    length = JNM_SOURCE_BLOCK;
  g_mutex_lock(&s->lock);
  gint64 offset = s->offset;
  g_mutex_unlock(&s->lock);
  if (s->size >= 0 && offset >= s->size) {
    jnm_source_end(appsrc);
    return;
  }
  if (s->size >= 0 && static_cast<guint64>(length) > static_cast<guint64>(s->size - offset))
    length = static_cast<guint>(s->size - offset);

  GstBuffer *buffer = nullptr;
  jint n = jnm_source_read_block(s, env, length, &buffer);
  if (n == JNM_SOURCE_READ_CLOSED)
    return; /* the player is closing: the pipeline stops without a word */
  if (n == JNM_SOURCE_READ_END || n == 0) {
    if (s->size >= 0 && offset < s->size) {
      gchar *text = g_strdup_printf("The media ended early: at byte %" G_GINT64_FORMAT " of %" G_GINT64_FORMAT,
                                    offset, s->size);
      jnm_source_fail(s, appsrc, text);
      g_free(text);
      return;
    }
    jnm_source_end(appsrc);
    return;
  }
  if (n < 0) {
    gchar *text = jnm_source_failure_text(env, s);
    jnm_source_fail(s, appsrc, text);
    g_free(text);
    return;
  }
  GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(offset);
  GST_BUFFER_OFFSET_END(buffer) = static_cast<guint64>(offset + n);
  g_mutex_lock(&s->lock);
  s->offset = offset + n;
  g_mutex_unlock(&s->lock);
  GstFlowReturn ret = GST_FLOW_OK;
  /* The action signal takes its own reference. */
  g_signal_emit_by_name(appsrc, "push-buffer", buffer, &ret);
  gst_buffer_unref(buffer);
}

/* appsrc's "seek-data", on whichever thread seeks: only remembered, so that
 * Java is called on the streaming thread alone. A new seek also clears a
 * failure, so a seek after a read error reads again. */
gboolean jnm_source_seek_data(GstElement *appsrc, guint64 offset, gpointer data)
{
  auto *s = static_cast<JnmPlayerSource *>(data);
  if (!s->seekable)
    return FALSE;
  if (s->size >= 0 && offset > static_cast<guint64>(s->size))
    return FALSE;
  g_mutex_lock(&s->lock);
  if (static_cast<gint64>(offset) != s->offset || s->pendingSeek >= 0)
    s->pendingSeek = static_cast<gint64>(offset);
  s->failed = FALSE;
  g_mutex_unlock(&s->lock);
  return TRUE;
}

/* playbin's "source-setup": configures the appsrc that "appsrc://" made. */
void jnm_source_setup(GstElement *playbin, GstElement *element, gpointer data)
{
  auto *s = static_cast<JnmPlayerSource *>(data);
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory == nullptr || g_strcmp0(GST_OBJECT_NAME(factory), "appsrc") != 0)
    return;
  g_mutex_lock(&s->lock);
  /* A new source (looping plays the media again) starts at the start. */
  if (s->offset != 0)
    s->pendingSeek = 0;
  s->failed = FALSE;
  g_mutex_unlock(&s->lock);
  g_object_set(element, "stream-type", s->seekable ? JNM_APP_STREAM_TYPE_RANDOM_ACCESS : JNM_APP_STREAM_TYPE_STREAM,
               "format", GST_FORMAT_BYTES, "size", static_cast<gint64>(s->size), "block", FALSE, "max-bytes",
               static_cast<guint64>(JNM_SOURCE_MAX_QUEUED), "emit-signals", TRUE, "blocksize", JNM_SOURCE_BLOCK,
               nullptr);
  g_signal_connect(element, "need-data", G_CALLBACK(jnm_source_need_data), s);
  g_signal_connect(element, "seek-data", G_CALLBACK(jnm_source_seek_data), s);
  GST_DEBUG_OBJECT(playbin, "reading from Java: size %" G_GINT64_FORMAT ", %s", s->size,
                   s->seekable ? "seekable" : "streamed");
}

} // namespace

/* MediaSource.attach(player handle, size, seekable): the player's playbin
 * reads "appsrc://" from this source. Before open, on a Java thread. */
JNM_EXPORT jboolean JNICALL JNM_SOURCE_METHOD(attach)(JNIEnv *env, jobject self, jobject handle, jlong size,
                                                      jboolean seekable)
{
  static gsize debugOnce = 0;
  if (g_once_init_enter(&debugOnce)) {
    GST_DEBUG_CATEGORY_INIT(jnm_source_debug, "jnmsource", 0, "media read from Java");
    g_once_init_leave(&debugOnce, 1);
  }
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return JNI_FALSE;
  if (g_object_get_data(G_OBJECT(player->playbin), jnm_source_key) != nullptr)
    return JNI_FALSE; /* one source per player, as one URI */
  JnmLocalRef cls(env, env->GetObjectClass(self));
  auto *s = new JnmPlayerSource();
  g_mutex_init(&s->lock);
  env->GetJavaVM(&s->vm);
  s->read = env->GetMethodID(static_cast<jclass>(cls.get()), "read", "(Ljava/nio/ByteBuffer;)I");
  s->seek = s->read != nullptr ? env->GetMethodID(static_cast<jclass>(cls.get()), "seek", "(J)Z") : nullptr;
  s->failureText =
      s->seek != nullptr ? env->GetMethodID(static_cast<jclass>(cls.get()), "failureText", "()Ljava/lang/String;")
                         : nullptr;
  if (s->failureText == nullptr) {
    jnm_bridge_clear_exception(env);
    s->vm = nullptr;
    jnm_source_free(s);
    return JNI_FALSE;
  }
  s->source = env->NewGlobalRef(self);
  s->size = size >= 0 ? size : -1;
  s->seekable = seekable && size >= 0;
  g_object_set_data_full(G_OBJECT(player->playbin), jnm_source_key, s, jnm_source_free);
  g_signal_connect(player->playbin, "source-setup", G_CALLBACK(jnm_source_setup), s);
  return JNI_TRUE;
}
