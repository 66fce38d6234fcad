/* JnmVideoSink: a video sink that hands every frame to its player. */
#ifndef JNM_VIDEOSINK_H
#define JNM_VIDEOSINK_H

#include <gst/video/gstvideosink.h>

#include "jnm_decodingplayer.h"

G_BEGIN_DECLS

#define JNM_TYPE_VIDEOSINK (jnm_videosink_get_type())

/* Frames are packed 32-bit BGRx: stride = 4 × width, no padding, so that
 * Java can size its array from the caps' width and height alone. */
#define JNM_VIDEOSINK_FORMAT "BGRx"

struct JnmVideoSink {
  GstVideoSink parent;
  /* The owning player; not a reference: the player outlives its playbin. */
  JnmDecodingPlayer *player;
};

struct JnmVideoSinkClass {
  GstVideoSinkClass parent_class;
};

GType jnm_videosink_get_type(void);

/* A new floating sink bound to `player`. */
GstElement *jnm_videosink_new(JnmDecodingPlayer *player);

G_END_DECLS

#endif
