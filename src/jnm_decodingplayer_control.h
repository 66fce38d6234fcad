/* Hooks of the playback controls (jnm_decodingplayer_control.cpp) that the
 * bus watch calls on the player's loop thread. */
#ifndef JNM_DECODINGPLAYER_CONTROL_H
#define JNM_DECODINGPLAYER_CONTROL_H

#include "jnm_decodingplayer.h"
#include "jnm_decodingplayer_queue.h"

/* From the player's init: the controls' own state. */
void jnm_decodingplayer_control_init(JnmDecodingPlayer *player);

/* Carries out a command of the control queue; loop thread. `report`: its
 * landing is to be reported (seekDone). */
JnmAwait jnm_decodingplayer_control_execute(JnmDecodingPlayer *player, const JnmCommand &command, bool *report);

/* The command under way has landed (`report`: report it); returns what the
 * queue waits for next, for the player's own follow-up (the rate and
 * position asked for before the first preroll). */
JnmAwait jnm_decodingplayer_control_landed(JnmDecodingPlayer *player, bool report, bool *reportNext);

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

/* A preroll or a seek has landed. */
void jnm_decodingplayer_control_on_async_done(JnmDecodingPlayer *player);

/* The end of the stream, before Java hears of it. */
void jnm_decodingplayer_control_on_eos(JnmDecodingPlayer *player);

/* On the loop thread: a flushing seek to `position` (stream time; -1 for
 * the pipeline's own position), at the rate it plays at, so that the streams
 * are read again from there (no seekDone follows); the control queue waits for its landing. False
 * when there is nothing to read again (before preroll, at the held end) or
 * when the pipeline refuses the seek. */
bool jnm_decodingplayer_control_reread(JnmDecodingPlayer *player, gint64 position);

/* On the loop thread, at the end of a looping pass: the next pass, by a
 * seek to the start that does not flush; a segment seek (`segment`) while
 * looping goes on. False when the pipeline refuses it. */
bool jnm_decodingplayer_control_loop_again(JnmDecodingPlayer *player, bool segment);

/* The rate the player plays at (any thread). */
gdouble jnm_decodingplayer_control_current_rate(JnmDecodingPlayer *player);

/* A parser revised the duration. */
void jnm_decodingplayer_control_on_duration_changed(JnmDecodingPlayer *player);

#endif
