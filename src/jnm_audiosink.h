/* JnmAudioSink: an audio sink that hands decoded PCM to a Java AudioSink. */
#ifndef JNM_AUDIOSINK_H
#define JNM_AUDIOSINK_H

#include <gst/audio/gstaudiosink.h>
#include <jni.h>
#include <pthread.h>

G_BEGIN_DECLS

#define JNM_TYPE_AUDIOSINK (jnm_audiosink_get_type())

struct JnmAudioSink {
  GstAudioSink parent;

  JavaVM *vm;
  jclass sinkClass;
  /* Global: the Java sink lives as long as this element may call it. */
  jobject sink;
  jmethodID writeMethod;
  jmethodID delayMethod;
  /* Cached environments of the two hot paths. They are separate because
   * delay is asked from whichever thread reads the clock, while write runs
   * on the ring-buffer thread alone. A thread id of 0 means none cached. */
  pthread_t writeThread;
  JNIEnv *writeEnv;
  pthread_t delayThread;
  JNIEnv *delayEnv;
  /* Guards the two caches: each is read and replaced as one. */
  GMutex envLock;
};

struct JnmAudioSinkClass {
  GstAudioSinkClass parent_class;
};

GType jnm_audiosink_get_type(void);

G_END_DECLS

#endif
