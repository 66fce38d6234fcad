/* What is inside the media a player plays (tags, tracks, subtitles), what
 * follows it (looping, the next URI) and network buffering. The player's
 * other files call these hooks; everything else lives in
 * jnm_decodingplayer_media.cpp. */
#ifndef JNM_DECODINGPLAYER_MEDIA_H
#define JNM_DECODINGPLAYER_MEDIA_H

#include <gst/gst.h>

struct JnmDecodingPlayer;

/* From the player's init, once playbin exists, and from its finalize. */
void jnm_decodingplayer_media_init(JnmDecodingPlayer *player);
void jnm_decodingplayer_media_finalize(JnmDecodingPlayer *player);

/* Bus messages, on the loop thread. */
void jnm_decodingplayer_media_on_tag(JnmDecodingPlayer *player, GstMessage *message);
void jnm_decodingplayer_media_on_buffering(JnmDecodingPlayer *player, GstMessage *message);
void jnm_decodingplayer_media_on_stream_start(JnmDecodingPlayer *player, GstMessage *message);
/* At ASYNC_DONE, before anything else reacts to it (a listener told of the
 * duration may ask for the tracks), and then last. */
void jnm_decodingplayer_media_on_prerolled(JnmDecodingPlayer *player, GstMessage *message);
void jnm_decodingplayer_media_on_async_done(JnmDecodingPlayer *player, GstMessage *message);

/* A clearer text for an error than GStreamer's own, or nullptr to keep it
 * (free with g_free): a network source whose stream stops says only
 * "Internal data stream error". */
gchar *jnm_decodingplayer_media_error_text(JnmDecodingPlayer *player, GstMessage *message, const GError *error,
                                           const gchar *debug);

/* At end of stream, on the loop thread, before anything else happens:
 * returns true when the media goes on (looping, or a next URI queued too
 * late for a gapless switch), in which case the end is not reported. */
bool jnm_decodingplayer_media_on_eos(JnmDecodingPlayer *player);

/* Whether the media is to loop (any thread). */
bool jnm_decodingplayer_media_looping(JnmDecodingPlayer *player);

/* A flushing seek is being made (any thread): a pass of a loop that the
 * demuxer read before it is not followed by another. */
void jnm_decodingplayer_media_flushed(JnmDecodingPlayer *player);

/* A state the user asked for (start or pause), on the thread that carries
 * the control out. Returns false when the change must not be made now:
 * PLAYING while the player holds the pipeline paused for buffering (it
 * plays once the buffer is full). */
bool jnm_decodingplayer_media_user_state(JnmDecodingPlayer *player, GstState state);

/* A frame reached the frame output (streaming thread): every stream of the
 * media is linked by then. */
void jnm_decodingplayer_media_data_flows(JnmDecodingPlayer *player);

/* Around taking the pipeline down to NULL, on the thread that does it:
 * keeps the loop thread from reading playbin's streams meanwhile. */
void jnm_decodingplayer_media_going_down(JnmDecodingPlayer *player, bool down);

#endif
