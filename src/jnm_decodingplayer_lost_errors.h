/* Errors that decodebin drops when an element it plugs fails while it is
 * being started (see jnm_decodingplayer_lost_errors.cpp). */
#ifndef JNM_DECODINGPLAYER_LOST_ERRORS_H
#define JNM_DECODINGPLAYER_LOST_ERRORS_H

#include <gst/gst.h>

#include <vector>

struct JnmDecodingPlayer;

/* From the player's init, once playbin exists, and from its release. */
void jnm_decodingplayer_lost_errors_watch(JnmDecodingPlayer *player);
void jnm_decodingplayer_lost_errors_unwatch(JnmDecodingPlayer *player);

/* Bus watch, loop thread: an error reached the bus. Returns true when it
 * was handled already, from jnm_decodingplayer_lost_errors_take. */
bool jnm_decodingplayer_lost_errors_arrived(JnmDecodingPlayer *player, GstMessage *message);

/* Bus watch, loop thread, before the error `before` that reached the bus is
 * handled: the errors made before it by elements decodebin plugged, that
 * have not reached the bus (held back, or dropped, by decodebin), and whose
 * element is still in the pipeline. They are the cause; decodebin's own error
 * that follows ("all streams without buffers") says only that nothing came.
 * Each is a reference for the caller, and is not handled again if it
 * arrives. */
std::vector<GstMessage *> jnm_decodingplayer_lost_errors_take(JnmDecodingPlayer *player, GstMessage *before);

#endif
