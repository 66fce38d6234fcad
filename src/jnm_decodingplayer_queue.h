/* The player's control queue: every control (start, pause, seek, stop,
 * step, rate, track choice...) is a command pushed here from any thread and
 * run on the player's loop thread, in the order the controls were made. A
 * command that moves the pipeline (a state change, a seek, a step) holds the
 * queue until the pipeline has settled again, so the next one always starts
 * from a pipeline at rest. */
#ifndef JNM_DECODINGPLAYER_QUEUE_H
#define JNM_DECODINGPLAYER_QUEUE_H

#include <gst/gst.h>

#include "jnm_decodingplayer.h"

enum JnmCommandKind {
  JNM_COMMAND_STATE,  /* to `state` (PAUSED or PLAYING) */
  JNM_COMMAND_SEEK,   /* to `position` with `flags`, at the current rate */
  JNM_COMMAND_STOP,   /* paused at the start */
  JNM_COMMAND_STEP,   /* `count` frames forward */
  JNM_COMMAND_RATE,   /* play at `rate` from where it is */
  JNM_COMMAND_CALL,   /* `call`, in order with the others; it waits for nothing */
};

struct JnmCommand {
  JnmCommandKind kind = JNM_COMMAND_CALL;
  GstState state = GST_STATE_VOID_PENDING;
  gint64 position = 0;
  GstSeekFlags flags = GST_SEEK_FLAG_NONE;
  guint64 count = 0;
  gdouble rate = 1.0;
  JnmPlayerControl call;
  guint tries = 0; /* times a seek was put back to wait for the pipeline */
};

/* What a command that has been carried out waits for before the next one
 * runs. */
enum JnmAwait {
  JNM_AWAIT_NOTHING,
  JNM_AWAIT_SETTLED,    /* the pipeline at rest in its target state */
  JNM_AWAIT_STEP_DONE,  /* the video sink's STEP_DONE, then at rest */
  JNM_AWAIT_RETRY,      /* a short while: the command was put back to try again */
};

void jnm_decodingplayer_queue_init(JnmDecodingPlayer *player);
void jnm_decodingplayer_queue_finalize(JnmDecodingPlayer *player);

/* Any thread; never blocks on the pipeline. A seek pushed right behind a
 * seek that has not started yet replaces it. Does nothing once the queue
 * is closed. */
void jnm_decodingplayer_queue_push(JnmDecodingPlayer *player, JnmCommand command);

/* Loop thread: how many seeks, stops and rate changes (controls that flush
 * the pipeline) have been taken off the queue so far, and whether no command
 * is under way or waiting. */
guint jnm_decodingplayer_queue_seeks(JnmDecodingPlayer *player);
bool jnm_decodingplayer_queue_idle(JnmDecodingPlayer *player);
/* Loop thread, from a command being carried out: puts it back at the head of
 * the queue to be tried again in a short while (return JNM_AWAIT_RETRY). */
void jnm_decodingplayer_queue_retry(JnmDecodingPlayer *player, JnmCommand command);
/* Any thread: whether a start, pause or stop is queued and not yet run. */
bool jnm_decodingplayer_queue_state_queued(JnmDecodingPlayer *player);
/* Any thread: drops what is queued and takes no more commands. */
void jnm_decodingplayer_queue_close(JnmDecodingPlayer *player);

/* Bus watch, loop thread: every message may be the landing of the command
 * under way; runs the queue on when it is. */
void jnm_decodingplayer_queue_on_message(JnmDecodingPlayer *player, GstMessage *message);

/* Loop thread: the pipeline has moved by the player's own doing (held at
 * the end, a new media started): the command under way, if any, waits for
 * it to settle too. */
void jnm_decodingplayer_queue_wait_settled(JnmDecodingPlayer *player);

/* Loop thread: whether the pipeline is held paused at the end of the media
 * (from playing), and setting that. A seek from there plays on. */
bool jnm_decodingplayer_queue_end_held(JnmDecodingPlayer *player);
void jnm_decodingplayer_queue_set_end_held(JnmDecodingPlayer *player, bool held);

/* Whether the pipeline has no state change under way (any thread). */
bool jnm_decodingplayer_queue_settled(GstElement *playbin);

#endif
