/* JnmDecodingPlayer: the native half of GstMediaDecodingPlayer. Lifetime,
 * the main loop, and the transport controls; the bus watch, frame delivery
 * and the overlay window live in the jnm_decodingplayer_*.cpp files. */
#include "jnm_decodingplayer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jnm_decodingplayer_control.h"
#include "jnm_decodingplayer_decoders.h"
#include "jnm_decodingplayer_errors.h"
#include "jnm_decodingplayer_lost_errors.h"
#include "jnm_decodingplayer_media.h"
#include "jnm_decodingplayer_queue.h"
#include "jnm_videosink.h"

G_DEFINE_TYPE(JnmDecodingPlayer, jnm_decodingplayer, GST_TYPE_OBJECT)

/* Weak, so that a class loader could still be unloaded; every use promotes
 * it first. */
static jweak exceptionClassRef = nullptr;

struct JnmOptionalMethod {
  std::string name;
  std::string signature;
  jmethodID method;  /* nullptr: the class has none */
};

struct JnmOptionalMethods {
  std::vector<JnmOptionalMethod> known;
};

static void jnm_decodingplayer_finalize(GObject *object)
{
  auto *player = reinterpret_cast<JnmDecodingPlayer *>(object);
  /* Sources still attached (handed-over controls that never ran) go with
   * the context. */
  if (player->loop != nullptr)
    g_main_loop_unref(player->loop);
  if (player->context != nullptr)
    g_main_context_unref(player->context);
  jnm_decodingplayer_lost_errors_unwatch(player);
  jnm_decodingplayer_media_finalize(player);
  jnm_decodingplayer_queue_finalize(player);
  delete player->optional;
  g_free(player->uri);
  g_mutex_clear(&player->lock);
  g_rec_mutex_clear(&player->frameLock);
  G_OBJECT_CLASS(jnm_decodingplayer_parent_class)->finalize(object);
}

static void jnm_decodingplayer_class_init(JnmDecodingPlayerClass *klass)
{
  G_OBJECT_CLASS(klass)->finalize = jnm_decodingplayer_finalize;
}

static void jnm_decodingplayer_init(JnmDecodingPlayer *player)
{
  g_mutex_init(&player->lock);
  g_rec_mutex_init(&player->frameLock);
  player->context = g_main_context_new();
  player->loop = g_main_loop_new(player->context, FALSE);
  player->playbin = gst_element_factory_make("playbin", "play");
  if (player->playbin != nullptr)
    gst_object_ref_sink(player->playbin);
  /* Every output's decoder, not only a frame output's, gets its thread
   * count from the processors the process may use. */
  jnm_decoders_watch(player->playbin);
  jnm_decodingplayer_media_init(player);
  jnm_decodingplayer_control_init(player);
  jnm_decodingplayer_queue_init(player);
  jnm_decodingplayer_network_init(player);
  jnm_decodingplayer_lost_errors_watch(player);
}

JnmDecodingPlayer *jnm_decodingplayer_from(JNIEnv *env, jobject handle)
{
  return jnm_bridge_from_handle<JnmDecodingPlayer>(env, handle);
}

jobject jnm_decodingplayer_peer(JNIEnv *env, JnmDecodingPlayer *player)
{
  g_mutex_lock(&player->lock);
  jobject peer = !player->released && player->player != nullptr ? env->NewLocalRef(player->player) : nullptr;
  g_mutex_unlock(&player->lock);
  return peer;
}

bool jnm_decodingplayer_is_released(JnmDecodingPlayer *player)
{
  g_mutex_lock(&player->lock);
  bool released = player->released;
  g_mutex_unlock(&player->lock);
  return released;
}

/* ---- callbacks a Java class may lack ---- */

bool jnm_decodingplayer_is_core_callback(const char *name)
{
  static const char *const core[] = {"opened", "started", "endOfStream", "error", "durationAvailable",
                                     "setVideoSize"};
  for (const char *c : core)
    if (strcmp(c, name) == 0)
      return true;
  return false;
}

jmethodID jnm_decodingplayer_optional_method(JNIEnv *env, JnmDecodingPlayer *player, const char *name,
                                             const char *signature)
{
  g_mutex_lock(&player->lock);
  if (player->optional == nullptr)
    player->optional = new JnmOptionalMethods();
  for (const JnmOptionalMethod &m : player->optional->known) {
    if (m.name == name && m.signature == signature) {
      jmethodID found = m.method;
      g_mutex_unlock(&player->lock);
      return found;
    }
  }
  jclass cls = player->released ? nullptr : player->playerClass;
  jmethodID method = nullptr;
  if (cls != nullptr) {
    /* A failed lookup raises NoSuchMethodError: expected here, so cleared
     * without a report. */
    method = env->GetMethodID(cls, name, signature);
    if (method == nullptr && env->ExceptionCheck())
      env->ExceptionClear();
    player->optional->known.push_back(JnmOptionalMethod{name, signature, method});
  }
  g_mutex_unlock(&player->lock);
  return method;
}

void jnm_decodingplayer_call_void(JnmDecodingPlayer *player, const char *name)
{
  jnm_decodingplayer_call(player, name, "()V", [](JNIEnv *env, jobject target, jmethodID method) {
    env->CallVoidMethod(target, method);
  });
}

/* ---- handing work to the loop thread ---- */

namespace {

struct JnmPostedControl {
  JnmDecodingPlayer *player;
  JnmPlayerControl control;
};

gboolean jnm_decodingplayer_run_posted(gpointer data)
{
  auto *posted = static_cast<JnmPostedControl *>(data);
  if (!jnm_decodingplayer_is_released(posted->player))
    posted->control(posted->player);
  return G_SOURCE_REMOVE;
}

void jnm_decodingplayer_free_posted(gpointer data)
{
  delete static_cast<JnmPostedControl *>(data);
}

}  // namespace

/* The source holds no reference to the player: it lives in the player's
 * context, which the player outlives, and it is dispatched only by a loop
 * that holds a reference while it runs. */
void jnm_decodingplayer_post(JnmDecodingPlayer *player, JnmPlayerControl work)
{
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, jnm_decodingplayer_run_posted,
                        new JnmPostedControl{player, std::move(work)}, jnm_decodingplayer_free_posted);
  g_source_attach(source, player->context);
  g_source_unref(source);
}

void jnm_decodingplayer_control(JnmDecodingPlayer *player, JnmPlayerControl control)
{
  if (jnm_decodingplayer_is_released(player))
    return;
  JnmCommand command;
  command.kind = JNM_COMMAND_CALL;
  command.call = std::move(control);
  jnm_decodingplayer_queue_push(player, std::move(command));
}

/* What is still on the bus when the loop is to end is handled first, in
 * order, as the watch would: a close posts the change to NULL and then the
 * quit, and a timer that wakes the loop between the two lets the quit run
 * in an iteration that has not seen the bus yet, which ended the loop with
 * the closed state unreported. A pipeline left stuck in its change is not
 * touched: handling its messages could wait on it. */
static void jnm_decodingplayer_drain_bus(JnmDecodingPlayer *player)
{
  if (player->playbin == nullptr || g_atomic_int_get(&player->downStuck) || player->busWatch == nullptr ||
      g_source_is_destroyed(player->busWatch))
    return;
  GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(player->playbin));
  gboolean keep = TRUE;
  while (keep) {
    GstMessage *message = gst_bus_pop(bus);
    if (message == nullptr)
      break;
    keep = jnm_decodingplayer_bus_callback(bus, message, player);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  if (!keep)
    g_source_destroy(player->busWatch);  /* as the watch removes itself */
}

/* Quits the loop from inside it: a quit made before g_main_loop_run has
 * started would be lost, a dispatched one cannot be. Like a handed-over
 * control, the source needs no reference: only the running loop, which
 * holds one, dispatches it. */
static gboolean jnm_decodingplayer_quit_loop(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  jnm_decodingplayer_drain_bus(player);
  g_main_loop_quit(player->loop);
  return G_SOURCE_REMOVE;
}

static void jnm_decodingplayer_post_quit(JnmDecodingPlayer *player)
{
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(source, jnm_decodingplayer_quit_loop, player, nullptr);
  g_source_attach(source, player->context);
  g_source_unref(source);
}

/* ---- lifetime ---- */

/* Deletes what init made, in the order release documents. Safe on a player
 * that init gave up on half-way. Never called on a streaming thread: the
 * pipeline is brought to NULL here, which joins them. */
static void jnm_decodingplayer_free(JNIEnv *env, JnmDecodingPlayer *player)
{
  g_mutex_lock(&player->lock);
  player->released = TRUE;
  g_mutex_unlock(&player->lock);

  /* Nothing streams once this returns, so no frame or audio callback can
   * see the references deleted below. */
  if (player->playbin != nullptr && !g_atomic_int_get(&player->downStuck)) {
    jnm_decodingplayer_media_going_down(player, true);
    gst_element_set_state(player->playbin, GST_STATE_NULL);
    jnm_decodingplayer_media_going_down(player, false);
  }
  jnm_decodingplayer_lost_errors_unwatch(player);
  if (player->busWatch != nullptr) {
    g_source_destroy(player->busWatch);
    g_source_unref(player->busWatch);
    player->busWatch = nullptr;
  }
  /* With the watch gone nothing pops the bus any more, and a message left on
   * it holds its source: one from playbin itself (a state change made after
   * the watch had ended the loop) would keep the pipeline, its sinks and
   * through them this player alive for good. Drop them, and any posted from
   * here on. */
  if (player->playbin != nullptr) {
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(player->playbin));
    gst_bus_set_flushing(bus, TRUE);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }

  g_rec_mutex_lock(&player->frameLock);
  if (player->frameBuffer != nullptr) {
    env->DeleteWeakGlobalRef(player->frameBuffer);
    player->frameBuffer = nullptr;
  }
  g_rec_mutex_unlock(&player->frameLock);
  g_mutex_lock(&player->lock);
  jweak peer = player->player;
  player->player = nullptr;
  g_mutex_unlock(&player->lock);
  if (peer != nullptr)
    env->DeleteWeakGlobalRef(peer);
  if (player->playerClass != nullptr) {
    env->DeleteGlobalRef(player->playerClass);
    player->playerClass = nullptr;
  }
  /* Drops the frame sink, and with it the sink's reference to the player. */
  if (player->playbin != nullptr) {
    gst_object_unref(player->playbin);
    player->playbin = nullptr;
  }
  player->overlaySink = nullptr;
  /* A loop still running, or started later, ends too. */
  if (player->loop != nullptr)
    jnm_decodingplayer_post_quit(player);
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
    jnm_bridge_diag_line(JNM_DIAG_ERROR, "Could not find exception class");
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
    jnm_bridge_diag_line(JNM_DIAG_ERROR, "Could not find class");
    env->DeleteLocalRef(handle);
    jnm_decodingplayer_free(env, player);
    return nullptr;
  }
  player->playerClass = static_cast<jclass>(env->NewGlobalRef(cls));
  /* render(long) receives the frame's time as well; a class without it
   * has render(), which every player class has. */
  player->renderMethod = env->GetMethodID(cls, "render", "(J)V");
  player->renderWithTime = player->renderMethod != nullptr;
  if (player->renderMethod == nullptr) {
    env->ExceptionClear();
    player->renderMethod = env->GetMethodID(cls, "render", "()V");
  }
  env->DeleteLocalRef(cls);
  if (player->renderMethod == nullptr) {
    jnm_bridge_diag_line(JNM_DIAG_ERROR, "Could not find method ID");
    env->DeleteLocalRef(handle);
    jnm_decodingplayer_free(env, player);
    return nullptr;
  }
  return handle;
}

void jnm_decodingplayer_throw(JNIEnv *env, const char *message)
{
  jobject cls = exceptionClassRef != nullptr ? env->NewLocalRef(exceptionClassRef) : nullptr;
  if (cls == nullptr)
    cls = env->FindClass("tev/media/NativeMediaSystemException");
  if (cls == nullptr)
    return;  /* NoClassDefFoundError is pending instead */
  env->ThrowNew(static_cast<jclass>(cls), message);
  env->DeleteLocalRef(cls);
}

/* Installs the bus watch on the player's own context. */
static void jnm_decodingplayer_watch_bus(JnmDecodingPlayer *player)
{
  if (player->busWatch != nullptr) {
    if (!g_source_is_destroyed(player->busWatch))
      return;
    /* It removed itself when the pipeline reached NULL. */
    g_source_unref(player->busWatch);
    player->busWatch = nullptr;
  }
  GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(player->playbin));
  GSource *watch = gst_bus_create_watch(bus);
  gst_object_unref(bus);
  g_source_set_callback(watch, G_SOURCE_FUNC(jnm_decodingplayer_bus_callback), player, nullptr);
  g_source_attach(watch, player->context);
  player->busWatch = watch;  /* keeps its reference until release */
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(open)(JNIEnv *env, jclass, jobject handle, jstring uri)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || uri == nullptr)
    return;
  gchar *copy = jnm_bridge_utf8_from_jstring(env, uri);
  if (copy == nullptr)
    return;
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
  jnm_decodingplayer_watch_bus(player);

  if (gst_element_set_state(player->playbin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
    jnm_decodingplayer_throw(env, "Could not prepare playback engine");
}

static void jnm_decodingplayer_push(JNIEnv *env, jobject handle, JnmCommand command)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  jnm_decodingplayer_queue_push(player, std::move(command));
}

static void jnm_decodingplayer_push_state(JNIEnv *env, jobject handle, GstState state)
{
  JnmCommand command;
  command.kind = JNM_COMMAND_STATE;
  command.state = state;
  jnm_decodingplayer_push(env, handle, std::move(command));
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(start)(JNIEnv *env, jclass, jobject handle)
{
  jnm_decodingplayer_push_state(env, handle, GST_STATE_PLAYING);
}

/* Pauses: the pipeline keeps its position. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(stop)(JNIEnv *env, jclass, jobject handle)
{
  jnm_decodingplayer_push_state(env, handle, GST_STATE_PAUSED);
}

/* Closing waits for nothing queued: what is queued is dropped, and the
 * pipeline goes to NULL right here, unless the caller is inside a call from
 * the library (the pipeline may be waiting for this very thread), in which
 * case the loop thread does it next. `endLoop` also ends the loop where no
 * change to NULL reaches the watch (a pipeline in NULL already). */
/* Messages queued from inside the pipeline hold references to its elements.
 * Let go of only after playbin has dropped those elements on its way to
 * NULL, they are the last references: the elements are then disposed on the
 * loop thread, and a decodebin that removes its pads there makes playbin
 * unlink pads whose combiner pads it has released already (GStreamer 1.22
 * aborts in pad_removed_cb, after criticals about a freed pad). So the bus
 * drops what is queued while playbin still holds its elements, and what the
 * way down posts; the end of that way, NULL, is posted again afterwards for
 * the watch (it reports the state and ends the loop). */
/* How long an RTSP pipeline may take to reach NULL before close gives up on
 * it. */
static constexpr gint64 jnmRtspDownLimitUs = 5 * G_USEC_PER_SEC;

struct JnmDownWait {
  GMutex lock;
  GCond cond;
  bool done = false;
  JnmDownWait()
  {
    g_mutex_init(&lock);
    g_cond_init(&cond);
  }
  ~JnmDownWait()
  {
    g_mutex_clear(&lock);
    g_cond_clear(&cond);
  }
};

/* rtspsrc can deadlock on its way down: a close made while its own task
 * changes its session manager's state (after a seek) waits for that task for
 * good, and the task for a stream lock. So an RTSP pipeline goes to NULL on a
 * thread of its own, and the caller waits at most jnmRtspDownLimitUs. If the
 * change does not end by then, the pipeline is left to that thread (which
 * holds its own references, so nothing is freed under it) and the player is
 * marked: release then leaves the pipeline alone too. Returns false then. */
static bool jnm_decodingplayer_down_bounded(JnmDecodingPlayer *player)
{
  auto wait = std::make_shared<JnmDownWait>();
  GstElement *playbin = GST_ELEMENT(gst_object_ref(player->playbin));
  std::thread([wait, playbin]() {
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    g_mutex_lock(&wait->lock);
    wait->done = true;
    g_cond_signal(&wait->cond);
    g_mutex_unlock(&wait->lock);
  }).detach();
  gint64 until = g_get_monotonic_time() + jnmRtspDownLimitUs;
  g_mutex_lock(&wait->lock);
  while (!wait->done && g_cond_wait_until(&wait->cond, &wait->lock, until)) {
  }
  bool done = wait->done;
  g_mutex_unlock(&wait->lock);
  if (!done) {
    g_atomic_int_set(&player->downStuck, 1);
    jnm_bridge_diag_print(JNM_DIAG_WARNING, "The RTSP source did not stop within %d s; its pipeline is left\n",
                          static_cast<int>(jnmRtspDownLimitUs / G_USEC_PER_SEC));
  }
  return done;
}

static void jnm_decodingplayer_down_with_quiet_bus(JnmDecodingPlayer *player)
{
  if (g_atomic_int_get(&player->downStuck))
    return;
  GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(player->playbin));
  gboolean wasUp = GST_STATE(player->playbin) != GST_STATE_NULL;
  gst_bus_set_flushing(bus, TRUE);
  jnm_decodingplayer_media_going_down(player, true);
  bool down = true;
  if (jnm_decodingplayer_network_is_rtsp(player))
    down = jnm_decodingplayer_down_bounded(player);
  else
    gst_element_set_state(player->playbin, GST_STATE_NULL);
  jnm_decodingplayer_media_going_down(player, false);
  if (!down) {
    /* No change to NULL will reach the watch: the loop is ended here. */
    gst_object_unref(bus);
    jnm_decodingplayer_post_quit(player);
    return;
  }
  gst_bus_set_flushing(bus, FALSE);
  if (wasUp)
    gst_bus_post(bus, gst_message_new_state_changed(GST_OBJECT(player->playbin), GST_STATE_READY, GST_STATE_NULL,
                                                    GST_STATE_VOID_PENDING));
  gst_object_unref(bus);
}

static void jnm_decodingplayer_close_now(JnmDecodingPlayer *player, bool endLoop)
{
  jnm_decodingplayer_queue_close(player);
  JnmPlayerControl down = [endLoop](JnmDecodingPlayer *p) {
    if (p->playbin != nullptr)
      jnm_decodingplayer_down_with_quiet_bus(p);
    if (endLoop)
      jnm_decodingplayer_post_quit(p);
  };
  if (jnm_bridge_in_callback())
    jnm_decodingplayer_post(player, std::move(down));
  else
    down(player);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(close)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player != nullptr && player->playbin != nullptr && !jnm_decodingplayer_is_released(player))
    jnm_decodingplayer_close_now(player, false);
}

/* close for the Java player: the pipeline to NULL, and the loop ended even
 * where no NULL state change reaches the watch (a pipeline that was NULL
 * already, a watch that is gone). */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(shutdown)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player != nullptr && !jnm_decodingplayer_is_released(player))
    jnm_decodingplayer_close_now(player, true);
}

JNM_EXPORT jboolean JNICALL JNM_PLAYER_METHOD(inCallback)(JNIEnv *, jclass)
{
  return jnm_bridge_in_callback() ? JNI_TRUE : JNI_FALSE;
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(gMainLoopRun)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return;
  /* The loop owns the context while it runs: what is handed to the player's
   * thread runs here, and sources made on this thread default to it. */
  gst_object_ref(player);
  g_main_context_push_thread_default(player->context);
  g_main_loop_run(player->loop);
  g_main_context_pop_thread_default(player->context);
  gst_object_unref(player);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(release)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player != nullptr)
    jnm_decodingplayer_free(env, player);
  jnm_bridge_diag_line(JNM_DIAG_DEBUG, "gst release", JNM_DIAG_PUTS_FLUSH);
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

/* GStreamer takes no negative position (it prints a CRITICAL and does
 * nothing); before the start is the start. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(seek)(JNIEnv *env, jclass, jobject handle, jlong position)
{
  JnmCommand command;
  command.kind = JNM_COMMAND_SEEK;
  command.position = position > 0 ? position : 0;
  jnm_decodingplayer_push(env, handle, std::move(command));
}

/* Position 0 in time, not in the default format: oggdemux fails a
 * default-format seek with "Internal data stream error" (and the position
 * is lost), while every demuxer seeks in time. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(rewind)(JNIEnv *env, jclass, jobject handle)
{
  JnmCommand command;
  command.kind = JNM_COMMAND_SEEK;
  command.flags = GST_SEEK_FLAG_KEY_UNIT;
  jnm_decodingplayer_push(env, handle, std::move(command));
}

/* A step of no frames or of a negative count (which would wrap to an
 * enormous one) would freeze the video without a word. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(frameStep)(JNIEnv *env, jclass, jobject handle, jlong count)
{
  if (count < 1)
    return;
  JnmCommand command;
  command.kind = JNM_COMMAND_STEP;
  command.count = static_cast<guint64>(count);
  jnm_decodingplayer_push(env, handle, std::move(command));
}

/* ---- outputs ---- */

/* No output chosen: the video is decoded and dropped in step with the clock.
 * playbin would otherwise pick a sink of its own, which opens a top-level
 * window (or, with some plugin sets, a framebuffer device) from inside a
 * library call. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(discardVideo)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  GstElement *current = nullptr;
  g_object_get(player->playbin, "video-sink", &current, nullptr);
  if (current != nullptr) {
    gst_object_unref(current);
    return;  /* a sink configured natively stays */
  }
  GstElement *sink = gst_element_factory_make("fakesink", "discard-video");
  if (sink == nullptr)
    return;
  g_object_set(sink, "sync", TRUE, nullptr);
  g_object_set(player->playbin, "video-sink", sink, nullptr);
}


JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setAudioSink)(JNIEnv *env, jclass, jobject handle,
                                                        jobject audioHandle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  auto *sink = jnm_bridge_from_handle<GstElement>(env, audioHandle);
  if (player == nullptr || player->playbin == nullptr || sink == nullptr)
    return;
  g_object_set(player->playbin, "audio-sink", sink, nullptr);
}
