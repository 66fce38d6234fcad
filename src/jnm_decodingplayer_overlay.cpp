/* Overlay output: the X window of an AWT component for the X video sink. */
#include "jnm_decodingplayer.h"

#include <gst/video/videooverlay.h>

#include <jawt.h>
#include <jawt_md.h>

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
  if (JAWT_GetAWT(env, &awt) == JNI_FALSE) {
    jnm_bridge_puts_flush("Could not get AWT");
    return;
  }
  JAWT_DrawingSurface *surface = awt.GetDrawingSurface(env, component);
  if (surface == nullptr) {
    jnm_bridge_puts_flush("Could not get drawing surface");
    return;
  }

  /* A failed lock (a component without a peer yet, a headless toolkit) has
   * already let go of the AWT lock, or never took it: asking for the info or
   * unlocking would touch toolkit state that is not there, which brings the
   * VM down when no window has been shown yet. The surface is still freed. */
  jint lock = surface->Lock(surface);
  if ((lock & JAWT_LOCK_ERROR) != 0) {
    jnm_bridge_puts_flush("Could not get drawing surface info");
    awt.FreeDrawingSurface(surface);
    return;
  }
  JAWT_DrawingSurfaceInfo *info = surface->GetDrawingSurfaceInfo(surface);
  if (info == nullptr) {
    jnm_bridge_puts_flush("Could not get drawing surface info");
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
    g_print("Could not set X overlay!");
}
