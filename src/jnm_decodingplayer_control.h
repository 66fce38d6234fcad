/* Hooks of the playback controls (jnm_decodingplayer_control.cpp) that the
 * bus watch calls on the player's loop thread. */
#ifndef JNM_DECODINGPLAYER_CONTROL_H
#define JNM_DECODINGPLAYER_CONTROL_H

#include "jnm_decodingplayer.h"

/* Whether an error message is the first of a failure, the one that reaches
 * Java; the copies GStreamer posts after it for the same cause are not, until
 * the user asks for something again. */
bool jnm_decodingplayer_control_first_error(JnmDecodingPlayer *player);

/* Whether a failure has reached Java and the user has asked for nothing
 * since. */
bool jnm_decodingplayer_control_failed(JnmDecodingPlayer *player);

/* Every state change message: settled states of the pipeline reach Java, and
 * position ticks run while it plays. */
void jnm_decodingplayer_control_on_state_changed(JnmDecodingPlayer *player, GstMessage *message);

/* A seek's flush has reached a sink (RESET_TIME), or a step is done
 * (STEP_DONE): the ASYNC_DONE that follows is the landing. */
void jnm_decodingplayer_control_on_seek_progress(JnmDecodingPlayer *player, GstMessage *message);

/* A preroll or a seek or step has landed. */
void jnm_decodingplayer_control_on_async_done(JnmDecodingPlayer *player);

/* The end of the stream, before Java hears of it. */
void jnm_decodingplayer_control_on_eos(JnmDecodingPlayer *player);

/* On the loop thread: a flushing seek to `position` (stream time; -1 for
 * the pipeline's own position), at the rate it plays at, so that the streams
 * are read again from there (no seekDone follows). False when there is
 * nothing to read again (before preroll, at the held end) or when the
 * pipeline refuses the seek. */
bool jnm_decodingplayer_control_reread(JnmDecodingPlayer *player, gint64 position);

/* A user's seek, at the rate the player plays at: seekDone follows its
 * landing. */
void jnm_decodingplayer_control_user_seek(JnmDecodingPlayer *player, gint64 position, GstSeekFlags flags);

/* A parser revised the duration. */
void jnm_decodingplayer_control_on_duration_changed(JnmDecodingPlayer *player);

#endif
