/* Errors that decodebin drops when an element it plugs fails while it is
 * being started (see jnm_decodingplayer_lost_errors.cpp). */
#ifndef JNM_DECODINGPLAYER_LOST_ERRORS_H
#define JNM_DECODINGPLAYER_LOST_ERRORS_H

#include <gst/gst.h>

struct JnmDecodingPlayer;

/* From the player's init, once playbin exists, and from its release. */
void jnm_decodingplayer_lost_errors_watch(JnmDecodingPlayer *player);
void jnm_decodingplayer_lost_errors_unwatch(JnmDecodingPlayer *player);

/* Bus watch, loop thread: an error reached the bus. */
void jnm_decodingplayer_lost_errors_arrived(JnmDecodingPlayer *player, GstMessage *message);

#endif
