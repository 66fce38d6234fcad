/* Test hook: redirects file descriptors 1 and 2 into files, so tests see
 * exactly what the library writes there (puts, g_print, g_printerr), which
 * System.setOut cannot intercept. */
#include <jni.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
int savedOut = -1;
int savedErr = -1;

bool redirect(int target, const char *path, int *saved)
{
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return false;
  *saved = dup(target);
  dup2(fd, target);
  close(fd);
  return true;
}

void restore(int target, int *saved)
{
  if (*saved < 0)
    return;
  dup2(*saved, target);
  close(*saved);
  *saved = -1;
}
}  // namespace

extern "C" JNIEXPORT jboolean JNICALL
Java_corvane_video_impl_gstreamer_testing_FdCapture_begin(JNIEnv *env, jclass, jstring outPath, jstring errPath)
{
  const char *out = env->GetStringUTFChars(outPath, nullptr);
  const char *err = env->GetStringUTFChars(errPath, nullptr);
  fflush(stdout);
  fflush(stderr);
  bool ok = savedOut < 0 && redirect(1, out, &savedOut) && redirect(2, err, &savedErr);
  env->ReleaseStringUTFChars(outPath, out);
  env->ReleaseStringUTFChars(errPath, err);
  return ok ? JNI_TRUE : JNI_FALSE;
}

extern "C" JNIEXPORT void JNICALL
Java_corvane_video_impl_gstreamer_testing_FdCapture_end(JNIEnv *, jclass)
{
  fflush(stdout);
  fflush(stderr);
  restore(1, &savedOut);
  restore(2, &savedErr);
}
