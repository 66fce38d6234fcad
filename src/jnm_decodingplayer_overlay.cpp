/* Overlay output: the X window of an AWT component for the X video sink. */
#include "jnm_decodingplayer.h"
#include "jnm_videosink.h"

#include <gst/video/videooverlay.h>

#include <dlfcn.h>
#include <jawt.h>
#include <jawt_md.h>

#include <mutex>
#include <string>

/* libjawt is not linked: a headless JRE has none, and an installed library
 * has no run path to wherever the JRE lives. It is opened once, from the
 * running VM's own java.home, when an overlay first needs it, and stays
 * open for the life of the process. */
using JnmGetAwt = jboolean(JNICALL *)(JNIEnv *, JAWT *);

static std::string jnm_decodingplayer_overlay_java_home(JNIEnv *env)
{
  std::string home;
  JnmLocalRef system(env, env->FindClass("java/lang/System"));
  if (!system) {
    jnm_bridge_clear_exception(env);
    return home;
  }
  jmethodID getProperty = env->GetStaticMethodID(static_cast<jclass>(system.get()), "getProperty",
                                                 "(Ljava/lang/String;)Ljava/lang/String;");
  JnmLocalRef key(env, jnm_bridge_jstring_from_utf8(env, "java.home"));
  if (getProperty == nullptr || !key) {
    jnm_bridge_clear_exception(env);
    return home;
  }
  JnmLocalRef value(env, env->CallStaticObjectMethod(static_cast<jclass>(system.get()), getProperty, key.get()));
  if (jnm_bridge_clear_exception(env) || !value)
    return home;
  gchar *text = jnm_bridge_utf8_from_jstring(env, static_cast<jstring>(value.get()));
  if (text != nullptr)
    home = text;
  g_free(text);
  return home;
}

static JnmGetAwt jnm_decodingplayer_overlay_get_awt(JNIEnv *env)
{
  static std::once_flag once;
  static JnmGetAwt getAwt = nullptr;
  std::call_once(once, [env] {
    std::string home = jnm_decodingplayer_overlay_java_home(env);
    void *library = nullptr;
    /* The reason given is the java.home attempt's: that is where it should have been. */
    std::string reason = "no java.home";
    if (!home.empty()) {
      library = dlopen((home + "/lib/libjawt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr)
        reason = dlerror();
    }
    if (library == nullptr)
      library = dlopen("libjawt.so", RTLD_NOW | RTLD_LOCAL);  /* LD_LIBRARY_PATH, a run path */
    if (library == nullptr) {
      jnm_bridge_diag_print(JNM_DIAG_WARNING, "No AWT native interface (libjawt.so) in %s/lib: %s\n", home.c_str(), reason.c_str());
      return;
    }
    getAwt = reinterpret_cast<JnmGetAwt>(dlsym(library, "JAWT_GetAWT"));
  });
  return getAwt;
}

/* The native X window of an AWT component, obtained through the AWT native
 * interface, becomes the X video sink's window. The drawing surface is locked
 * only for as long as it takes to read the drawable. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setVideoSinkWindow)(JNIEnv *env, jclass, jobject handle,
                                                              jobject component)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || component == nullptr)
    return;

  JAWT awt;
  awt.version = JAWT_VERSION_1_3;
  JnmGetAwt getAwt = jnm_decodingplayer_overlay_get_awt(env);
  if (getAwt == nullptr || getAwt(env, &awt) == JNI_FALSE) {
    jnm_bridge_diag_line(JNM_DIAG_WARNING, "Could not get AWT", JNM_DIAG_PUTS_FLUSH);
    return;
  }
  JAWT_DrawingSurface *surface = awt.GetDrawingSurface(env, component);
  if (surface == nullptr) {
    jnm_bridge_diag_line(JNM_DIAG_WARNING, "Could not get drawing surface", JNM_DIAG_PUTS_FLUSH);
    return;
  }

  /* A failed lock (a component without a peer yet, a headless toolkit) has
   * already let go of the AWT lock, or never took it: asking for the info or
   * unlocking would touch toolkit state that is not there, which brings the
   * VM down when no window has been shown yet. The surface is still freed. */
  jint lock = surface->Lock(surface);
  if ((lock & JAWT_LOCK_ERROR) != 0) {
    jnm_bridge_diag_line(JNM_DIAG_WARNING, "Could not get drawing surface info", JNM_DIAG_PUTS_FLUSH);
    awt.FreeDrawingSurface(surface);
    return;
  }
  JAWT_DrawingSurfaceInfo *info = surface->GetDrawingSurfaceInfo(surface);
  if (info == nullptr) {
    jnm_bridge_diag_line(JNM_DIAG_WARNING, "Could not get drawing surface info", JNM_DIAG_PUTS_FLUSH);
    surface->Unlock(surface);
    awt.FreeDrawingSurface(surface);
    return;
  }
  auto *x11 = static_cast<JAWT_X11DrawingSurfaceInfo *>(info->platformInfo);
  guintptr drawable = x11 != nullptr ? static_cast<guintptr>(x11->drawable) : 0;
  surface->FreeDrawingSurfaceInfo(info);
  /* Unlocking also flushes the toolkit's X connection, so the sink, which
   * talks to the server over a connection of its own, finds the window. */
  surface->Unlock(surface);
  awt.FreeDrawingSurface(surface);

  player->windowHandle = drawable;
  if (drawable != 0 && player->overlaySink != nullptr)
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(player->overlaySink), drawable);
  else
    jnm_bridge_diag_print(JNM_DIAG_WARNING, "Could not set X overlay!");
}

/* Whether `sink` can open its X output: the X sinks connect to the display,
 * and xvimagesink looks for an XVideo port, on their way to READY. The sink
 * is taken back to NULL, which closes that connection again; nothing else
 * of it (window, caps) exists yet. A sink outside any bin has no bus, so
 * the error a failure posts goes nowhere. */
static bool jnm_decodingplayer_overlay_opens(GstElement *sink)
{
  bool opens = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(sink, GST_STATE_NULL);
  return opens;
}

GstElement *jnm_decodingplayer_overlay_usable_sink(GstElement *xvimagesink)
{
  if (xvimagesink == nullptr)
    return nullptr;
  /* Many displays have no XVideo adaptor (plain Xvfb, VNC servers, most
   * virtual machines): there the sink draws through ximagesink, which only
   * needs the core protocol and scales by asking upstream for frames of the
   * window's size. */
  gst_object_ref_sink(xvimagesink);
  if (jnm_decodingplayer_overlay_opens(xvimagesink))
    return xvimagesink;
  GstElement *plain = gst_element_factory_make("ximagesink", nullptr);
  if (plain != nullptr) {
    gst_object_ref_sink(plain);
    g_object_set(plain, "force-aspect-ratio", TRUE, nullptr);
    if (jnm_decodingplayer_overlay_opens(plain)) {
      gst_object_unref(xvimagesink);
      return plain;
    }
    gst_object_unref(plain);
  }
  /* No X sink opens (no display at all): the XVideo sink stays, and its
   * error says why when the media opens. */
  return xvimagesink;
}

/* The factory of the overlay sink in use ("xvimagesink", "ximagesink"), or
 * null when the player has none. */
JNM_EXPORT jstring JNICALL Java_corvane_video_impl_gstreamer_OverlayBinding_sinkFactory(JNIEnv *env, jclass,
                                                                                       jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->overlaySink == nullptr)
    return nullptr;
  GstElementFactory *factory = gst_element_get_factory(player->overlaySink);
  if (factory == nullptr)
    return nullptr;
  return jnm_bridge_jstring_from_utf8(env, gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)));
}
