/* JnmDecodingPlayer: one playbin, one main loop on a main context of its
 * own, and the references needed to call the Java player back. */
#ifndef JNM_DECODINGPLAYER_H
#define JNM_DECODINGPLAYER_H

#include <gst/gst.h>
#include <jni.h>
#include <pthread.h>

#include <functional>

#include "jnm_bridge.h"

G_BEGIN_DECLS

#define JNM_TYPE_DECODINGPLAYER (jnm_decodingplayer_get_type())

#define JNM_PLAYER_METHOD(name) Java_corvane_video_impl_gstreamer_GstMediaDecodingPlayer_##name

/* Lifetime: a reference counted GstObject. The Java handle owns one
 * reference (dropped by release), a running gMainLoopRun one, and every
 * frame sink made for the player one; so whatever can still reach the
 * player keeps it alive, and the memory goes with the last of them. */
struct JnmDecodingPlayer {
  GstObject parent;

  JavaVM *vm;
  jclass playerClass;
  /* The Java player, weakly; read only through jnm_decodingplayer_peer,
   * which promotes it under `lock` (release deletes it). */
  jweak player;
  jmethodID renderMethod;
  /* renderMethod takes the frame's presentation time (render(long)); a
   * Java class with only render() gets the frame without it. */
  gboolean renderWithTime;
  jweak frameBuffer;
  gchar *uri;
  GstElement *playbin;
  /* The player's own context: its bus watch and everything handed to its
   * loop thread are dispatched there and nowhere else. */
  GMainContext *context;
  GMainLoop *loop;
  pthread_t renderThread;
  GstElement *overlaySink;
  guintptr windowHandle;
  JNIEnv *renderEnv;

  /* The bus watch while it is installed (attached to `context`). */
  GSource *busWatch;
  /* Set once by release; from then on nothing calls Java or touches the
   * pipeline. Guarded by `lock`. */
  gboolean released;
  /* Atomic: the pipeline's way down to NULL did not end in time and is left
   * to a thread of its own (see jnm_decodingplayer_down_bounded). */
  gint downStuck;
  GMutex lock;
  /* Serialises the frame path with clear(), which runs on a Java thread. */
  GRecMutex frameLock;
  /* Tags, tracks, looping, the next URI, buffering
   * (jnm_decodingplayer_media.cpp). */
  struct JnmPlayerMedia *media;
  /* The control queue (jnm_decodingplayer_queue.cpp). */
  struct JnmPlayerQueue *queue;
  /* Method IDs of the optional callbacks, looked up once each (under
   * `lock`): see jnm_decodingplayer_call. */
  struct JnmOptionalMethods *optional;
};

struct JnmDecodingPlayerClass {
  GstObjectClass parent_class;
};

GType jnm_decodingplayer_get_type(void);

gboolean jnm_decodingplayer_bus_callback(GstBus *bus, GstMessage *message, gpointer data);
gint64 jnm_decodingplayer_getDuration(JnmDecodingPlayer *player);

/* Frame handlers, called by JnmVideoSink on its streaming thread (the
 * frame handler itself is declared in jnm_videosink.h). */
gboolean jnm_decodingplayer_set_caps(JnmDecodingPlayer *player, GstCaps *caps);

G_END_DECLS

/* ---- shared by the player's source files ---- */

JnmDecodingPlayer *jnm_decodingplayer_from(JNIEnv *env, jobject handle);

/* A local reference to the Java player, or nullptr once it is released or
 * collected. */
jobject jnm_decodingplayer_peer(JNIEnv *env, JnmDecodingPlayer *player);

bool jnm_decodingplayer_is_released(JnmDecodingPlayer *player);

/* Pushes `control` onto the player's control queue: it runs on the player's
 * loop thread, in order with every other control, and not at all once the
 * player is closed. Returns at once from any thread. */
using JnmPlayerControl = std::function<void(JnmDecodingPlayer *)>;
void jnm_decodingplayer_control(JnmDecodingPlayer *player, JnmPlayerControl control);

/* Runs `work` on the player's loop thread at its next iteration (never
 * inline), unless the player is released first. */
void jnm_decodingplayer_post(JnmDecodingPlayer *player, JnmPlayerControl work);

/* The method `name` with `signature` of the Java player's class, for
 * callbacks that a Java class may lack: looked up once, a missing one
 * quietly (no message, no pending error). Returns nullptr when missing. */
jmethodID jnm_decodingplayer_optional_method(JNIEnv *env, JnmDecodingPlayer *player, const char *name,
                                             const char *signature);

/* Whether `name` is one of the callbacks every Java player class has
 * (opened, started, endOfStream, error, durationAvailable, setVideoSize):
 * their lookup is made at each call, and a missing one is reported. */
bool jnm_decodingplayer_is_core_callback(const char *name);

/* Calls a method of the Java player from any thread: attaches if needed,
 * promotes the weak reference, calls inside a callback scope, reports and
 * clears an exception, detaches if attached here. A callback beyond the
 * core ones that the Java class does not have is skipped without a word.
 * Returns false when nothing was called. */
template <typename Call>
bool jnm_decodingplayer_call(JnmDecodingPlayer *player, const char *name, const char *signature,
                             Call &&call)
{
  if (player->vm == nullptr)
    return false;
  JnmScopedAttach attach(player->vm);
  if (!attach.ok())
    return false;
  JnmLocalRef target(attach.env(), jnm_decodingplayer_peer(attach.env(), player));
  if (!target)
    return false;
  if (jnm_decodingplayer_is_core_callback(name))
    return jnm_bridge_call_method(attach, target.get(), name, signature, std::forward<Call>(call));
  jmethodID method = jnm_decodingplayer_optional_method(attach.env(), player, name, signature);
  if (method == nullptr)
    return false;
  return jnm_bridge_call_known(attach.env(), target.get(), method, std::forward<Call>(call));
}

/* Missing plugins (jnm_decodingplayer_missing.cpp), on the loop thread.
 * handle: a missing-plugin element message is reported to Java once per
 * description; returns false for any other message. error_text: the text
 * for an error message, which names what was missing when the error is
 * for lack of a plugin; free it with g_free. It is null for the generic
 * stream error that follows that one (the same failure): drop it. */
bool jnm_decodingplayer_missing_handle(JnmDecodingPlayer *player, GstMessage *message);
gchar *jnm_decodingplayer_missing_error_text(JnmDecodingPlayer *player, const GError *error);

/* A no-argument void method of the Java player. */
void jnm_decodingplayer_call_void(JnmDecodingPlayer *player, const char *name);

/* Throws tev.media.NativeMediaSystemException with `message`. */
void jnm_decodingplayer_throw(JNIEnv *env, const char *message);

#endif
