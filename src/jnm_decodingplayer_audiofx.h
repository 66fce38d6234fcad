/* Audio effects the application asks for (jnm_decodingplayer_audiofx.cpp). */
#ifndef JNM_DECODINGPLAYER_AUDIOFX_H
#define JNM_DECODINGPLAYER_AUDIOFX_H

#include "jnm_decodingplayer.h"

/* The player's audio filter: `tempo` (may be null) after the effects bin, if
 * the application made one, in one bin; or `tempo` alone. Floating. */
GstElement *jnm_audiofx_chain(JnmDecodingPlayer *player, GstElement *tempo);

/* A spectrum message from the player's spectrum element goes to Java; loop
 * thread. Returns false for any other message. */
bool jnm_audiofx_on_element(JnmDecodingPlayer *player, GstMessage *message);

#endif
