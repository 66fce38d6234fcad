/* JnmVideoSink: a video sink that hands every frame to its player. */
#ifndef JNM_VIDEOSINK_H
#define JNM_VIDEOSINK_H

#include <gst/video/gstvideosink.h>

#include "jnm_decodingplayer.h"

G_BEGIN_DECLS

#define JNM_TYPE_VIDEOSINK (jnm_videosink_get_type())

/* Frames are packed 32-bit ABGR: the bytes alpha, blue, green, red for each
 * pixel, rows of exactly 4 × width bytes (a 4-byte pixel never needs row
 * padding), so Java sizes its array from the caps' width and height alone.
 * In memory this is Java's TYPE_4BYTE_ABGR, which Java 2D draws with its
 * native loops; a BGRx array would only fit a custom image type that Java 2D
 * converts pixel by pixel at every draw. Sources without alpha arrive with
 * alpha 255. */
#define JNM_VIDEOSINK_FORMAT "ABGR"

struct JnmVideoSink {
  GstVideoSink parent;
  /* The owning player, a reference: a streaming thread that is still
   * inside the sink can always reach it. Dropped when the sink goes. */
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
