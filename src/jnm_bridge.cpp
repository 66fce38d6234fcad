#include "jnm_bridge.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

/* Threads that a hot path attached carry their VM in this key; its
 * destructor detaches them when they exit, so that DestroyJavaVM, which waits
 * for every attached non-daemon thread, lets a Java program end. */
pthread_key_t detachKey;
pthread_once_t detachKeyOnce = PTHREAD_ONCE_INIT;

void jnm_bridge_detach_at_exit(void *value)
{
  auto *vm = static_cast<JavaVM *>(value);
  if (vm != nullptr)
    vm->DetachCurrentThread();
}

void jnm_bridge_make_key()
{
  pthread_key_create(&detachKey, jnm_bridge_detach_at_exit);
}

void jnm_bridge_detach_when_thread_exits(JavaVM *vm)
{
  pthread_once(&detachKeyOnce, jnm_bridge_make_key);
  pthread_setspecific(detachKey, vm);
}

thread_local int callbackDepth = 0;

}  // namespace

JnmCallbackScope::JnmCallbackScope()
{
  callbackDepth++;
}

JnmCallbackScope::~JnmCallbackScope()
{
  callbackDepth--;
}

bool jnm_bridge_in_callback()
{
  return callbackDepth > 0;
}

gchar *jnm_bridge_utf8_from_jstring(JNIEnv *env, jstring string)
{
  if (string == nullptr)
    return nullptr;
  /* GetStringUTFChars would give modified UTF-8, which encodes a character
   * outside the BMP as two 3-byte surrogates: invalid UTF-8 to GLib. */
  jsize length = env->GetStringLength(string);
  const jchar *chars = env->GetStringChars(string, nullptr);
  if (chars == nullptr)
    return nullptr;
  gchar *text = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(chars), length, nullptr, nullptr, nullptr);
  env->ReleaseStringChars(string, chars);
  if (text == nullptr) {
    /* A lone surrogate has no UTF-8 form. */
    jclass cls = env->FindClass("java/lang/IllegalArgumentException");
    if (cls != nullptr) {
      env->ThrowNew(cls, "string is not valid UTF-16 (unpaired surrogate)");
      env->DeleteLocalRef(cls);
    }
  }
  return text;
}

jstring jnm_bridge_jstring_from_utf8(JNIEnv *env, const char *text)
{
  gchar *valid = g_utf8_make_valid(text != nullptr ? text : "", -1);
  glong units = 0;
  gunichar2 *utf16 = g_utf8_to_utf16(valid, -1, nullptr, &units, nullptr);
  g_free(valid);
  if (utf16 == nullptr)
    return env->NewStringUTF("");
  jstring string = env->NewString(reinterpret_cast<const jchar *>(utf16), static_cast<jsize>(units));
  g_free(utf16);
  return string;
}

jobject jnm_bridge_new_handle(JNIEnv *env, void *object, size_t size)
{
  return env->NewDirectByteBuffer(object, static_cast<jlong>(size));
}

void *jnm_bridge_handle_address(JNIEnv *env, jobject handle)
{
  if (handle == nullptr)
    return nullptr;
  return env->GetDirectBufferAddress(handle);
}

void jnm_bridge_puts_flush(const char *text)
{
  jnm_bridge_diag_line(JNM_DIAG_DEBUG, text, JNM_DIAG_PUTS_FLUSH);
}

/* ---- diagnostics ---- */

namespace {

/* Where diagnostics go: set from Java, read on any thread. While `diagToJava`
 * is 0 nothing else here is touched. The class reference and method id are
 * set once, before the flag, and kept for the life of the process. */
gint diagToJava = 0;
JavaVM *diagVm = nullptr;
jclass diagClass = nullptr;
jmethodID diagMethod = nullptr;
GMutex diagSetupLock;

/* Hands one record to Java; false when it could not (the caller then writes
 * it as usual, so that nothing is lost). */
bool jnm_bridge_diag_to_java(JnmDiagLevel level, const char *text)
{
  if (!g_atomic_int_get(&diagToJava) || diagVm == nullptr)
    return false;
  JnmScopedAttach attach(diagVm);
  if (!attach.ok())
    return false;
  JNIEnv *env = attach.env();
  /* A diagnostic may be written while an exception is pending (a failed
   * lookup's NoSuchMethodError, which the caller of init must still see):
   * set it aside for the call and raise it again afterwards. */
  jthrowable pending = env->ExceptionOccurred();
  if (pending != nullptr)
    env->ExceptionClear();
  bool done = false;
  JnmLocalRef message(env, jnm_bridge_jstring_from_utf8(env, text));
  if (message) {
    env->CallStaticVoidMethod(diagClass, diagMethod, static_cast<jint>(level), message.get());
    done = true;
  }
  /* A logger that throws loses its record, not the thread. */
  if (env->ExceptionCheck())
    env->ExceptionClear();
  if (pending != nullptr) {
    env->Throw(pending);
    env->DeleteLocalRef(pending);
  }
  /* A streaming thread attached here only for this record is detached
   * again by the scope; one that was attached before stays so. */
  return done;
}

/* The text without its final line end, for a record. */
gchar *jnm_bridge_diag_record(const char *text)
{
  gsize length = strlen(text);
  if (length > 0 && text[length - 1] == '\n')
    length--;
  return g_strndup(text, length);
}

}  // namespace

void jnm_bridge_diag_line(JnmDiagLevel level, const char *text, JnmDiagChannel channel)
{
  if (g_atomic_int_get(&diagToJava)) {
    gchar *record = jnm_bridge_diag_record(text);
    bool done = jnm_bridge_diag_to_java(level, record);
    g_free(record);
    if (done)
      return;
  }
  switch (channel) {
  case JNM_DIAG_PUTS:
    puts(text);
    break;
  case JNM_DIAG_PUTS_FLUSH:
    puts(text);
    fflush(stdout);
    break;
  case JNM_DIAG_GPRINT:
    g_print("%s", text);
    break;
  case JNM_DIAG_GPRINTERR:
    g_printerr("%s", text);
    break;
  }
}

void jnm_bridge_diag_print(JnmDiagLevel level, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  gchar *text = g_strdup_vprintf(format, args);
  va_end(args);
  jnm_bridge_diag_line(level, text, JNM_DIAG_GPRINT);
  g_free(text);
}

void jnm_bridge_diag_printerr(JnmDiagLevel level, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  gchar *text = g_strdup_vprintf(format, args);
  va_end(args);
  jnm_bridge_diag_line(level, text, JNM_DIAG_GPRINTERR);
  g_free(text);
}

/* GstVideoSystem.routeDiagnostics(toLogger): from the Java class itself, so
 * the class and its static `diagnostic(int, String)` are found through the
 * class loader that loaded the library's Java half. */
JNM_EXPORT void JNICALL Java_corvane_video_impl_gstreamer_GstVideoSystem_routeDiagnostics(JNIEnv *env, jclass cls,
                                                                                         jboolean toLogger)
{
  if (!toLogger) {
    g_atomic_int_set(&diagToJava, 0);
    return;
  }
  g_mutex_lock(&diagSetupLock);
  if (diagClass == nullptr) {
    jmethodID method = env->GetStaticMethodID(cls, "diagnostic", "(ILjava/lang/String;)V");
    if (method == nullptr) {
      env->ExceptionClear();
      g_mutex_unlock(&diagSetupLock);
      return;  /* diagnostics stay where they were */
    }
    JavaVM *vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) {
      g_mutex_unlock(&diagSetupLock);
      return;
    }
    diagVm = vm;
    diagMethod = method;
    diagClass = static_cast<jclass>(env->NewGlobalRef(cls));
  }
  g_mutex_unlock(&diagSetupLock);
  g_atomic_int_set(&diagToJava, diagClass != nullptr ? 1 : 0);
}

bool jnm_bridge_clear_exception(JNIEnv *env)
{
  if (!env->ExceptionCheck())
    return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

JnmScopedAttach::JnmScopedAttach(JavaVM *vm) : vm_(vm)
{
  void *existing = nullptr;
  jint status = vm->GetEnv(&existing, JNI_VERSION_1_4);
  if (status == JNI_OK) {
    env_ = static_cast<JNIEnv *>(existing);
    return;
  }
  if (status != JNI_EDETACHED)
    return;
  JNIEnv *attached = nullptr;
  if (vm->AttachCurrentThread(reinterpret_cast<void **>(&attached), nullptr) != JNI_OK)
    return;
  env_ = attached;
  attachedHere_ = true;
}

JnmScopedAttach::~JnmScopedAttach()
{
  if (attachedHere_)
    vm_->DetachCurrentThread();
}

void JnmScopedAttach::keep()
{
  if (!attachedHere_)
    return;
  attachedHere_ = false;
  jnm_bridge_detach_when_thread_exits(vm_);
}

jint jnm_bridge_attach_for_life(JavaVM *vm, JNIEnv **env)
{
  void *existing = nullptr;
  jint status = vm->GetEnv(&existing, JNI_VERSION_1_4);
  if (status == JNI_OK) {
    *env = static_cast<JNIEnv *>(existing);
    return JNI_OK;
  }
  /* As a daemon: the streaming threads that reach the hot paths come from
   * GLib's thread pool, which keeps finished threads idle for up to 15 s
   * before they exit (and get detached below); the VM must not wait for
   * them when the program's main returns. */
  JNIEnv *attached = nullptr;
  status = vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&attached), nullptr);
  if (status != JNI_OK) {
    *env = nullptr;
    return status;
  }
  jnm_bridge_detach_when_thread_exits(vm);
  *env = attached;
  return JNI_OK;
}

bool jnm_bridge_cached_env(JavaVM *vm, pthread_t &thread, JNIEnv *&cachedEnv, JNIEnv **env)
{
  pthread_t self = pthread_self();
  if (thread != 0 && pthread_equal(thread, self)) {
    /* glibc hands a finished thread's id to the next thread it creates, so
     * an id match alone could pair a new thread with the JNIEnv of one that
     * exited (and was detached). GetEnv is a thread-local read, no attach;
     * what it returns is this thread's environment by definition. */
    void *current = nullptr;
    if (cachedEnv == nullptr) {
      *env = nullptr;
      return true;
    }
    if (vm->GetEnv(&current, JNI_VERSION_1_4) == JNI_OK && current == cachedEnv) {
      *env = static_cast<JNIEnv *>(current);
      return true;
    }
  }
  JNIEnv *fresh = nullptr;
  if (vm == nullptr || jnm_bridge_attach_for_life(vm, &fresh) != JNI_OK) {
    cachedEnv = nullptr;
    *env = nullptr;
    return false;
  }
  thread = self;
  cachedEnv = fresh;
  *env = fresh;
  return true;
}
