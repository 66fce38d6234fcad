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

}  // namespace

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
     * exited (and was detached). GetEnv is a thread-local read, no attach. */
    void *current = nullptr;
    if (cachedEnv == nullptr ||
        (vm->GetEnv(&current, JNI_VERSION_1_4) == JNI_OK && current == cachedEnv)) {
      *env = cachedEnv;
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
