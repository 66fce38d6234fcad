/* JnmDecodingPlayer: one playbin, one main loop, and the references needed
 * to call the Java player back. */
#ifndef JNM_DECODINGPLAYER_H
#define JNM_DECODINGPLAYER_H

#include <gst/gst.h>
#include <jni.h>
#include <pthread.h>

G_BEGIN_DECLS

#define JNM_TYPE_DECODINGPLAYER (jnm_decodingplayer_get_type())

struct JnmDecodingPlayer {
  GstObject parent;

  JavaVM *vm;
  jclass playerClass;
  jweak player;
  jmethodID renderMethod;
  jweak frameBuffer;
  gchar *uri;
  GstElement *playbin;
  GMainLoop *loop;
  pthread_t renderThread;
  GstElement *overlaySink;
  guintptr windowHandle;
  JNIEnv *renderEnv;

  /* Source id of the bus watch while it is installed, 0 otherwise; lets
   * release remove a watch that never saw the pipeline reach NULL. */
  guint busWatchId;
  /* Serialises the frame path with clear(), which runs on a Java thread. */
  GRecMutex frameLock;
};

struct JnmDecodingPlayerClass {
  GstObjectClass parent_class;
};

GType jnm_decodingplayer_get_type(void);

gboolean jnm_decodingplayer_bus_callback(GstBus *bus, GstMessage *message, gpointer data);
gint64 jnm_decodingplayer_getDuration(JnmDecodingPlayer *player);

/* Frame handlers, called by JnmVideoSink on its streaming thread. */
gboolean jnm_decodingplayer_set_caps(JnmDecodingPlayer *player, GstCaps *caps);
GstFlowReturn jnm_decodingplayer_show_frame(JnmDecodingPlayer *player, GstBuffer *buffer);

G_END_DECLS

#endif
