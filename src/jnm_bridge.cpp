#include "jnm_bridge.h"

#include <cstdio>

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
  puts(text);
  fflush(stdout);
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
