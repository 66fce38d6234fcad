/* Test hooks around the real JnmAudioSink: a small pipeline that feeds it a
 * Sun .au file untouched, a look at its cached environments and its ring
 * buffer, native worker threads that call its device methods the way
 * GStreamer's threads do, and a way to make attaching one chosen thread
 * fail. */
#include <jni.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include "jnm_audiosink.h"
#include "jnm_decodingplayer.h"

#define HOOK(name) Java_corvane_video_impl_gstreamer_AudioHooks_##name

namespace {

JnmAudioSink *sinkFrom(JNIEnv *env, jobject handle)
{
  return handle != nullptr ? static_cast<JnmAudioSink *>(env->GetDirectBufferAddress(handle)) : nullptr;
}

/* ---- a VM whose AttachCurrentThread fails for one thread ----
 * Everything else is forwarded to the real VM, so other threads that use
 * the sink while it is swapped in are not disturbed. Static: a thread that
 * attached through it may name it to its exit-time detach. */
struct FailingVm {
  JavaVM vm; /* first, so the JavaVM* the functions receive is the struct */
  JNIInvokeInterface_ functions;
  JavaVM *real;
  pthread_t failing;
};
FailingVm failingVm;

JavaVM *realOf(JavaVM *vm) { return reinterpret_cast<FailingVm *>(vm)->real; }

jint JNICALL fvDestroy(JavaVM *vm) { return realOf(vm)->DestroyJavaVM(); }
jint JNICALL fvAttach(JavaVM *vm, void **env, void *args)
{
  if (pthread_equal(pthread_self(), reinterpret_cast<FailingVm *>(vm)->failing))
    return JNI_ERR;
  return realOf(vm)->AttachCurrentThread(env, args);
}
jint JNICALL fvDetach(JavaVM *vm) { return realOf(vm)->DetachCurrentThread(); }
jint JNICALL fvGetEnv(JavaVM *vm, void **env, jint version) { return realOf(vm)->GetEnv(env, version); }
jint JNICALL fvAttachDaemon(JavaVM *vm, void **env, void *args)
{
  if (pthread_equal(pthread_self(), reinterpret_cast<FailingVm *>(vm)->failing))
    return JNI_ERR;
  return realOf(vm)->AttachCurrentThreadAsDaemon(env, args);
}

JavaVM *failingVmFor(JavaVM *real, pthread_t thread)
{
  failingVm.functions = *real->functions;
  failingVm.functions.DestroyJavaVM = fvDestroy;
  failingVm.functions.AttachCurrentThread = fvAttach;
  failingVm.functions.DetachCurrentThread = fvDetach;
  failingVm.functions.GetEnv = fvGetEnv;
  failingVm.functions.AttachCurrentThreadAsDaemon = fvAttachDaemon;
  failingVm.vm.functions = &failingVm.functions;
  failingVm.real = real;
  failingVm.failing = thread;
  return &failingVm.vm;
}

/* ---- native worker threads ----
 * Plain pthreads that start unattached, like GStreamer's; each runs the
 * tasks given to it one at a time and stays alive between them. */
class Worker {
public:
  Worker() : thread_([this] { loop(); })
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return started_; });
  }
  ~Worker()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }

  void run(std::function<void()> task)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = std::move(task);
    done_ = false;
    cond_.notify_all();
    cond_.wait(lock, [this] { return done_; });
  }

  pthread_t id() const { return id_; }

private:
  void loop()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    id_ = pthread_self();
    started_ = true;
    cond_.notify_all();
    for (;;) {
      cond_.wait(lock, [this] { return stop_ || task_; });
      if (stop_)
        return;
      std::function<void()> task = std::move(task_);
      task_ = nullptr;
      lock.unlock();
      task();
      lock.lock();
      done_ = true;
      cond_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::function<void()> task_;
  bool started_ = false;
  bool done_ = false;
  bool stop_ = false;
  pthread_t id_{};
  std::thread thread_;
};

enum Op { OP_WRITE = 0, OP_DELAY = 1, OP_CLOSE = 2, OP_RESET = 3, OP_PREPARE = 4 };

/* Write data: a byte pattern the tests can recompute. */
std::vector<guint8> pattern(int length)
{
  std::vector<guint8> data(static_cast<size_t>(length));
  for (int i = 0; i < length; i++)
    data[static_cast<size_t>(i)] = static_cast<guint8>(i * 7 + 3);
  return data;
}

bool currentThreadAttached(JavaVM *vm)
{
  void *env = nullptr;
  return vm->GetEnv(&env, JNI_VERSION_1_4) == JNI_OK;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL HOOK(workerStart)(JNIEnv *, jclass)
{
  return reinterpret_cast<jlong>(new Worker());
}

JNIEXPORT void JNICALL HOOK(workerStop)(JNIEnv *, jclass, jlong worker)
{
  delete reinterpret_cast<Worker *>(worker);
}

JNIEXPORT jlong JNICALL HOOK(workerThreadId)(JNIEnv *, jclass, jlong worker)
{
  return static_cast<jlong>(reinterpret_cast<Worker *>(worker)->id());
}

JNIEXPORT jboolean JNICALL HOOK(workerAttached)(JNIEnv *env, jclass, jlong worker)
{
  JavaVM *vm = nullptr;
  env->GetJavaVM(&vm);
  bool attached = false;
  reinterpret_cast<Worker *>(worker)->run([&] { attached = currentThreadAttached(vm); });
  return attached ? JNI_TRUE : JNI_FALSE;
}

/* Calls one of the sink's device methods on the worker thread. With
 * failAttach, attaching that thread to the VM fails during the call.
 * Returns {result, 1 if a Java exception was left pending on the worker}. */
JNIEXPORT jlongArray JNICALL HOOK(workerCall)(JNIEnv *env, jclass, jlong worker, jobject handle, jint op,
                                              jint length, jboolean failAttach)
{
  JnmAudioSink *sink = sinkFrom(env, handle);
  if (sink == nullptr)
    return nullptr;
  auto *w = reinterpret_cast<Worker *>(worker);
  JavaVM *realVm = sink->vm;
  GstAudioSinkClass *klass = GST_AUDIO_SINK_GET_CLASS(sink);
  GstAudioSink *base = GST_AUDIO_SINK(sink);
  jlong result = 0;
  bool pending = false;

  if (failAttach)
    sink->vm = failingVmFor(realVm, w->id());
  w->run([&] {
    switch (op) {
    case OP_WRITE:
      if (length == G_MAXINT32) {
        /* More than any Java array may hold, mapped but never touched
         * unless the sink copies it (which it must not). */
        void *big = mmap(nullptr, static_cast<size_t>(length), PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (big == MAP_FAILED) {
          result = G_MININT64;
          break;
        }
        result = klass->write(base, big, static_cast<guint>(length));
        munmap(big, static_cast<size_t>(length));
      } else {
        std::vector<guint8> data = pattern(length);
        result = klass->write(base, data.data(), static_cast<guint>(length));
      }
      break;
    case OP_DELAY:
      result = klass->delay(base);
      break;
    case OP_CLOSE:
      result = klass->close(base);
      break;
    case OP_RESET:
      klass->reset(base);
      break;
    case OP_PREPARE: {
      /* 16-bit big-endian stereo at 22050 Hz in 20 segments of 10 ms. */
      GstAudioRingBufferSpec spec{};
      gst_audio_info_set_format(&spec.info, GST_AUDIO_FORMAT_S16BE, 22050, 2, nullptr);
      spec.segsize = 882;
      spec.segtotal = 20;
      result = klass->prepare(base, &spec);
      break;
    }
    }
    void *threadEnv = nullptr;
    if (realVm->GetEnv(&threadEnv, JNI_VERSION_1_4) == JNI_OK)
      pending = static_cast<JNIEnv *>(threadEnv)->ExceptionCheck();
  });
  if (failAttach)
    sink->vm = realVm;

  jlong values[2] = {result, pending ? 1 : 0};
  jlongArray array = env->NewLongArray(2);
  if (array != nullptr)
    env->SetLongArrayRegion(array, 0, 2, values);
  return array;
}

/* {writeThread, writeEnv, delayThread, delayEnv} as raw values. */
JNIEXPORT jlongArray JNICALL HOOK(caches)(JNIEnv *env, jclass, jobject handle)
{
  JnmAudioSink *sink = sinkFrom(env, handle);
  if (sink == nullptr)
    return nullptr;
  jlong values[4] = {static_cast<jlong>(sink->writeThread), reinterpret_cast<jlong>(sink->writeEnv),
                     static_cast<jlong>(sink->delayThread), reinterpret_cast<jlong>(sink->delayEnv)};
  jlongArray array = env->NewLongArray(4);
  if (array != nullptr)
    env->SetLongArrayRegion(array, 0, 4, values);
  return array;
}

/* Segment size times segment count of the sink's ring buffer while it is
 * acquired, else -1. */
JNIEXPORT jlong JNICALL HOOK(ringBufferBytes)(JNIEnv *env, jclass, jobject handle)
{
  JnmAudioSink *sink = sinkFrom(env, handle);
  if (sink == nullptr)
    return -1;
  GstAudioBaseSink *base = GST_AUDIO_BASE_SINK(sink);
  jlong bytes = -1;
  GST_OBJECT_LOCK(base);
  GstAudioRingBuffer *ring = base->ringbuffer != nullptr ? GST_AUDIO_RING_BUFFER(gst_object_ref(base->ringbuffer)) : nullptr;
  GST_OBJECT_UNLOCK(base);
  if (ring == nullptr)
    return -1;
  if (gst_audio_ring_buffer_is_acquired(ring))
    bytes = static_cast<jlong>(ring->spec.segsize) * ring->spec.segtotal;
  gst_object_unref(ring);
  return bytes;
}

/* Keeps playbin from converting decoded audio (no soft volume, native
 * formats only), so that the file's own format reaches the audio sink. */
JNIEXPORT void JNICALL HOOK(passThroughAudio)(JNIEnv *env, jclass, jobject playerHandle)
{
  auto *player = static_cast<JnmDecodingPlayer *>(env->GetDirectBufferAddress(playerHandle));
  if (player == nullptr || player->playbin == nullptr)
    return;
  const guint softVolume = 0x10, nativeAudio = 0x20;
  guint flags = 0;
  g_object_get(player->playbin, "flags", &flags, nullptr);
  flags = (flags & ~softVolume) | nativeAudio;
  g_object_set(player->playbin, "flags", flags, nullptr);
}

/* Plays a Sun .au file through filesrc ! auparse ! the sink, so the file's
 * samples reach it with nothing converting them, then sets the pipeline to
 * NULL (which closes the sink) and drops it. The sink survives in its
 * handle and can be played again. Returns "eos", "error: ..." or
 * "timeout". */
JNIEXPORT jstring JNICALL HOOK(playFile)(JNIEnv *env, jclass, jobject handle, jstring location,
                                         jlong timeoutMs)
{
  JnmAudioSink *sink = sinkFrom(env, handle);
  if (sink == nullptr)
    return env->NewStringUTF("error: no sink");
  const char *path = env->GetStringUTFChars(location, nullptr);
  if (path == nullptr)
    return nullptr;
  GstElement *pipeline = gst_pipeline_new("au-pipeline");
  GstElement *source = gst_element_factory_make("filesrc", nullptr);
  GstElement *parser = gst_element_factory_make("auparse", nullptr);
  if (source == nullptr || parser == nullptr) {
    env->ReleaseStringUTFChars(location, path);
    gst_object_unref(pipeline);
    return env->NewStringUTF("error: filesrc or auparse missing");
  }
  g_object_set(source, "location", path, nullptr);
  env->ReleaseStringUTFChars(location, path);
  gst_bin_add_many(GST_BIN(pipeline), source, parser, GST_ELEMENT(sink), nullptr);
  std::string outcome;
  if (!gst_element_link_many(source, parser, GST_ELEMENT(sink), nullptr)) {
    outcome = "error: could not link";
  } else if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    outcome = "error: could not play";
  } else {
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message == nullptr) {
      outcome = "timeout";
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      outcome = "eos";
    } else {
      GError *error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      outcome = std::string("error: ") + (error != nullptr ? error->message : "?");
      if (error != nullptr)
        g_error_free(error);
    }
    if (message != nullptr)
      gst_message_unref(message);
    gst_object_unref(bus);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  /* Out of the bin, so the sink's own reference is all that is left and it
   * can go into another pipeline. */
  gst_bin_remove(GST_BIN(pipeline), GST_ELEMENT(sink));
  gst_object_unref(pipeline);
  return env->NewStringUTF(outcome.c_str());
}

/* Calls the library's AudioSink.init entry point with an arbitrary
 * receiver, to drive init's failure paths. */
JNIEXPORT jobject JNICALL HOOK(initOn)(JNIEnv *env, jclass, jobject receiver)
{
  void *library = dlopen("libjnmgst.so", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr)
    return nullptr;
  using Init = jobject(JNICALL *)(JNIEnv *, jobject);
  auto init = reinterpret_cast<Init>(dlsym(library, "Java_corvane_video_impl_gstreamer_AudioSink_init"));
  jobject handle = init != nullptr ? init(env, receiver) : nullptr;
  dlclose(library);
  return handle;
}

/* Live JnmAudioSink instances, counted from the creations and removals that
 * GStreamer's leaks tracer reports since the first call; needs
 * GST_TRACERS=leaks, else -1. (The tracer's list of live objects is not
 * used: it hands out objects without owning a reference to them.) */
JNIEXPORT jlong JNICALL HOOK(liveSinks)(JNIEnv *, jclass)
{
  static bool tracking = false;
  static jlong live = 0;
  GstObject *leaks = nullptr;
  GList *tracers = gst_tracing_get_active_tracers();
  for (GList *t = tracers; t != nullptr; t = t->next) {
    if (leaks == nullptr && g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0)
      leaks = GST_OBJECT(gst_object_ref(t->data));
  }
  g_list_free_full(tracers, gst_object_unref);
  if (leaks == nullptr)
    return -1;
  if (!tracking) {
    g_signal_emit_by_name(leaks, "activity-start-tracking");
    tracking = true;
  }
  GstStructure *checkpoint = nullptr;
  g_signal_emit_by_name(leaks, "activity-get-checkpoint", &checkpoint);
  gst_object_unref(leaks);
  if (checkpoint == nullptr)
    return -1;
  const char *lists[2] = {"objects-created-list", "objects-removed-list"};
  for (int l = 0; l < 2; l++) {
    const GValue *list = gst_structure_get_value(checkpoint, lists[l]);
    guint size = list != nullptr && GST_VALUE_HOLDS_LIST(list) ? gst_value_list_get_size(list) : 0;
    for (guint i = 0; i < size; i++) {
      const GValue *entry = gst_value_list_get_value(list, i);
      auto *info = GST_VALUE_HOLDS_STRUCTURE(entry) ? gst_value_get_structure(entry) : nullptr;
      if (info != nullptr && g_strcmp0(gst_structure_get_string(info, "type-name"), "JnmAudioSink") == 0)
        live += l == 0 ? 1 : -1;
    }
  }
  gst_structure_free(checkpoint);
  return live;
}

}  /* extern "C" */
