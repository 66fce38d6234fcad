/* Handles, calls into Java and the small JNI helpers shared by every module. */
#ifndef JNM_BRIDGE_H
#define JNM_BRIDGE_H

#include <glib.h>
#include <jni.h>
#include <pthread.h>
#include <cstddef>
#include <cstdio>
#include <utility>

#define JNM_EXPORT extern "C" __attribute__((visibility("default")))

/* A native handle is a direct byte buffer whose address is the native object
 * and whose capacity is the size of its instance structure. */
jobject jnm_bridge_new_handle(JNIEnv *env, void *object, size_t size);

/* The object behind a handle, or nullptr for a null handle (the null of a
 * failed init, or a handle Java already dropped). */
void *jnm_bridge_handle_address(JNIEnv *env, jobject handle);

template <typename T>
T *jnm_bridge_from_handle(JNIEnv *env, jobject handle)
{
  return static_cast<T *>(jnm_bridge_handle_address(env, handle));
}

/* Line on standard output followed by a flush. */
void jnm_bridge_puts_flush(const char *text);

/* The library's own diagnostics. By default each is written exactly as it
 * always was: a line on standard output (puts, flushed on request), or text
 * through g_print / g_printerr. Once Java has asked for it
 * (GstVideoSystem.setDiagnosticsToLogger) each goes instead, as one record
 * without its line end, to a static Java method that logs it through
 * System.Logger at the level given here. */
enum JnmDiagLevel {
  JNM_DIAG_DEBUG = 0,
  JNM_DIAG_INFO = 1,
  JNM_DIAG_WARNING = 2,
  JNM_DIAG_ERROR = 3,
};
enum JnmDiagChannel {
  JNM_DIAG_PUTS,        /* puts: the text and a newline */
  JNM_DIAG_PUTS_FLUSH,  /* puts, then fflush(stdout) */
  JNM_DIAG_GPRINT,      /* g_print: the text as it is */
  JNM_DIAG_GPRINTERR,   /* g_printerr: the text as it is */
};
void jnm_bridge_diag_line(JnmDiagLevel level, const char *text, JnmDiagChannel channel = JNM_DIAG_PUTS);
void jnm_bridge_diag_print(JnmDiagLevel level, const char *format, ...) G_GNUC_PRINTF(2, 3);
void jnm_bridge_diag_printerr(JnmDiagLevel level, const char *format, ...) G_GNUC_PRINTF(2, 3);

/* A Java exception left pending on a thread that stays attached would make
 * every later JNI call on it undefined; report it and clear it. Returns true
 * when one was pending. */
bool jnm_bridge_clear_exception(JNIEnv *env);

/* Marks the current thread as running Java code that the library called
 * (a listener, a frame or audio callback) for the life of the scope. A
 * control call made from inside such a call must not wait for the pipeline:
 * the pipeline may be waiting for this very thread to return. */
class JnmCallbackScope {
public:
  JnmCallbackScope();
  ~JnmCallbackScope();
  JnmCallbackScope(const JnmCallbackScope &) = delete;
  JnmCallbackScope &operator=(const JnmCallbackScope &) = delete;
};

/* Whether the current thread is inside a call from the library into Java. */
bool jnm_bridge_in_callback();

/* A Java string as real UTF-8 (characters outside the Basic Multilingual
 * Plane as 4-byte sequences, not the JVM's modified UTF-8), or nullptr with
 * an exception pending. Free with g_free. */
gchar *jnm_bridge_utf8_from_jstring(JNIEnv *env, jstring string);

/* A Java string from UTF-8 text; invalid sequences become U+FFFD. Returns
 * nullptr with an exception pending when the string cannot be made. */
jstring jnm_bridge_jstring_from_utf8(JNIEnv *env, const char *text);

/* Local reference deleted at scope end. Long-lived native threads never
 * return to Java, so their local references would otherwise pile up. */
class JnmLocalRef {
public:
  JnmLocalRef(JNIEnv *env, jobject ref) : env_(env), ref_(ref) {}
  ~JnmLocalRef()
  {
    if (ref_ != nullptr)
      env_->DeleteLocalRef(ref_);
  }
  JnmLocalRef(const JnmLocalRef &) = delete;
  JnmLocalRef &operator=(const JnmLocalRef &) = delete;

  jobject get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

private:
  JNIEnv *env_;
  jobject ref_;
};

/* Attaches the current thread only when it is not attached yet, and on
 * destruction detaches only what it attached itself: a thread that was
 * already attached (a Java thread, or a streaming thread whose environment
 * a hot path has cached) keeps its JNIEnv valid. */
class JnmScopedAttach {
public:
  explicit JnmScopedAttach(JavaVM *vm);
  ~JnmScopedAttach();
  JnmScopedAttach(const JnmScopedAttach &) = delete;
  JnmScopedAttach &operator=(const JnmScopedAttach &) = delete;

  JNIEnv *env() const { return env_; }
  bool ok() const { return env_ != nullptr; }
  /* Keep the thread attached even if this scope attached it; it is then
   * detached when the thread exits. */
  void keep();

private:
  JavaVM *vm_;
  JNIEnv *env_ = nullptr;
  bool attachedHere_ = false;
};

/* Environment of the current thread for a hot path. Attaches the thread if
 * needed and then leaves it attached; the library detaches threads it
 * attached this way when they exit. Returns JNI_OK or the attach error. */
jint jnm_bridge_attach_for_life(JavaVM *vm, JNIEnv **env);

/* The cached-environment lookup of the per-frame and per-buffer paths.
 * Returns false when attaching failed (the cached JNIEnv is then cleared and
 * the thread id left as it was); *env may still be null on true. The caller
 * serialises calls that share one cache; *env is always the calling
 * thread's own environment, whatever another thread cached. */
bool jnm_bridge_cached_env(JavaVM *vm, pthread_t &thread, JNIEnv *&cachedEnv, JNIEnv **env);

/* Looks `name` up on the class of `target` (a local reference) and calls it
 * through `call`, which receives (env, target, method id) and does the
 * Call<Type>Method, inside a callback scope. A pending exception is reported
 * and cleared afterwards. Returns false when the class or method is missing
 * (the thread then stays attached, as the lookup's diagnostics say). */
template <typename Call>
bool jnm_bridge_call_method(JnmScopedAttach &attach, jobject target, const char *name,
                            const char *signature, Call &&call)
{
  JNIEnv *env = attach.env();
  JnmLocalRef cls(env, env->GetObjectClass(target));
  if (!cls) {
    jnm_bridge_diag_line(JNM_DIAG_ERROR, "Could not find class");
    attach.keep();
    jnm_bridge_clear_exception(env);
    return false;
  }
  jmethodID method = env->GetMethodID(static_cast<jclass>(cls.get()), name, signature);
  if (method == nullptr) {
    jnm_bridge_diag_line(JNM_DIAG_ERROR, "Could not find method ID");
    attach.keep();
    jnm_bridge_clear_exception(env);
    return false;
  }
  {
    JnmCallbackScope scope;
    std::forward<Call>(call)(env, target, method);
  }
  jnm_bridge_clear_exception(env);
  return true;
}

/* Calls `method` (already looked up) on `target` through `call`, inside a
 * callback scope; a pending exception is reported and cleared afterwards. */
template <typename Call>
bool jnm_bridge_call_known(JNIEnv *env, jobject target, jmethodID method, Call &&call)
{
  {
    JnmCallbackScope scope;
    std::forward<Call>(call)(env, target, method);
  }
  jnm_bridge_clear_exception(env);
  return true;
}

/* One-shot call: attach if needed, look the method up on the object's class,
 * call it, report a pending exception, detach if attached here. `call`
 * receives (env, local object ref, method id) and does the Call<Type>Method.
 * `object` may be a global or weak global reference that nobody deletes
 * meanwhile; a collected weak referent makes the call do nothing. Returns
 * false when nothing was called (attach failed, object gone, class or method
 * missing). `attachFailed`, if given, tells the first of those apart. */
template <typename Call>
bool jnm_bridge_call_once(JavaVM *vm, jobject object, const char *name, const char *signature,
                          Call &&call, bool *attachFailed = nullptr)
{
  if (attachFailed != nullptr)
    *attachFailed = false;
  if (vm == nullptr || object == nullptr)
    return false;
  JnmScopedAttach attach(vm);
  if (!attach.ok()) {
    if (attachFailed != nullptr)
      *attachFailed = true;
    return false;
  }
  JNIEnv *env = attach.env();
  JnmLocalRef target(env, env->NewLocalRef(object));
  if (!target)
    return false;
  return jnm_bridge_call_method(attach, target.get(), name, signature, std::forward<Call>(call));
}

#endif
