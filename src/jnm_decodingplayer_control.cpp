/* Playback controls of JnmDecodingPlayer beyond start, pause and seek:
 * volume, mute, rate (with the pitch kept), exact and clamped seeks, stop,
 * and the events derived from the bus that go with them (state reports,
 * seek done, position ticks, settled durations, one error per failure). */
#include "jnm_decodingplayer_control.h"
#include "jnm_decodingplayer_audiofx.h"
#include "jnm_decodingplayer_errors.h"

#include <cmath>

#include "jnm_decodingplayer_media.h"
#include "jnm_decodingplayer_queue.h"

namespace {

/* What the controls keep per player. Fields marked "loop" are touched on
 * the player's loop thread only; the others are atomics or under `lock`. */
struct JnmControlState {
  GMutex lock;
  /* Playback rate asked for; applied at the first preroll when set before. */
  gdouble rate = 1.0;

  /* Set once an error has reached Java; cleared by the next user request.
   * GStreamer posts several error messages for one cause. */
  gint errorReported = 0;
  /* Position tick period in milliseconds, 0 for none. */
  gint positionIntervalMs = 250;

  /* The audio filter that keeps the pitch, and whether it has taken over
   * from its passthrough. Set before open; `tempoEngaged` under `lock`. */
  GstElement *tempoBin = nullptr;
  gboolean tempoEngaged = FALSE;

  gboolean prerolled = FALSE;            /* loop */
  /* The rate and a seek asked for before the media had prerolled are
   * applied at the first landing in PAUSED or PLAYING. */
  gboolean startApplied = FALSE;         /* loop */
  gboolean startSeek = FALSE;            /* loop */
  gint64 startSeekPosition = 0;          /* loop */
  GstSeekFlags startSeekFlags = GST_SEEK_FLAG_NONE; /* loop */
  /* A start from READY that prerolls first, so that the rate, a seek or
   * the looping asked for before are in place before anything plays. */
  gboolean playAfterStart = FALSE;       /* loop */
  gboolean resumingFromEnd = FALSE;      /* loop */
  /* A stop made while playing: its landing is checked (see
   * jnm_control_stop_landed). */
  gboolean stopFromPlaying = FALSE;      /* loop */
  gboolean playing = FALSE;              /* loop */
  gint64 reportedDuration = -1;          /* loop */
  GSource *positionTimer = nullptr;      /* loop */
  GSource *durationSettle = nullptr;     /* loop */

  JnmControlState() { g_mutex_init(&lock); }
  ~JnmControlState()
  {
    for (GSource *source : {positionTimer, durationSettle}) {
      if (source != nullptr) {
        g_source_destroy(source);
        g_source_unref(source);
      }
    }
    if (tempoBin != nullptr)
      gst_object_unref(tempoBin);
    g_mutex_clear(&lock);
  }
};

/* A duration-changed burst is re-queried this long after its first message:
 * parsers that estimate from the bit rate revise their figure at once. */
const guint DURATION_SETTLE_MS = 200;
/* How often a refused seek waits for a pipeline on its way (50 ms each). */
const guint JNM_CONTROL_SEEK_TRIES = 40;

GQuark jnm_control_quark()
{
  static GQuark quark = g_quark_from_static_string("jnm-control-state");
  return quark;
}

void jnm_control_state_free(gpointer data)
{
  delete static_cast<JnmControlState *>(data);
}

/* Made with the player (jnm_decodingplayer_control_init) and freed with it. */
JnmControlState *jnm_control_state(JnmDecodingPlayer *player)
{
  return static_cast<JnmControlState *>(g_object_get_qdata(G_OBJECT(player), jnm_control_quark()));
}

gdouble jnm_control_rate(JnmControlState *state)
{
  g_mutex_lock(&state->lock);
  gdouble rate = state->rate;
  g_mutex_unlock(&state->lock);
  return rate;
}

/* The state the pipeline is in or on its way to. */
GstState jnm_control_target_state(JnmDecodingPlayer *player)
{
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(player->playbin, &current, &pending, 0);
  return pending != GST_STATE_VOID_PENDING ? pending : current;
}

void jnm_control_engage_tempo(JnmControlState *state);

/* A seek to the key frame near `position` (flags KEY_UNIT with both snap
 * bits, as seekNear asks) keeps its direction from where playback is: one
 * ahead of it, or at it, lands on the key frame at or after the position,
 * one behind on the key frame at or before it, so that a step forward in a
 * clip with key frames far apart moves forward, and one back moves back.
 * With the position unknown, the key frame at or before it, as for a
 * key-unit seek without a side. Never the nearest: qtdemux snaps a seek to
 * the earliest of its streams' choices, and an AAC frame that begins just
 * before a key frame's time wins over the key frame (a seek "before" or
 * "nearest" to a key frame's own time landed 3 ms before it, with the video
 * decoded from the key frame before); "after" takes the latest, the key
 * frame. */
GstSeekFlags jnm_control_snap(JnmDecodingPlayer *player, gint64 position, GstSeekFlags flags)
{
  if ((flags & GST_SEEK_FLAG_KEY_UNIT) == 0 || (flags & GST_SEEK_FLAG_SNAP_NEAREST) != GST_SEEK_FLAG_SNAP_NEAREST)
    return flags;
  gint64 current = -1;
  gboolean ahead = gst_element_query_position(player->playbin, GST_FORMAT_TIME, &current) && current >= 0 &&
                   position >= current;
  GstSeekFlags keep = static_cast<GstSeekFlags>(flags & ~GST_SEEK_FLAG_SNAP_NEAREST);
  return static_cast<GstSeekFlags>(keep | (ahead ? GST_SEEK_FLAG_SNAP_AFTER : GST_SEEK_FLAG_SNAP_BEFORE));
}

/* A flushing seek at `rate` to `position`. Forwards plays from the position
 * to the end; backwards plays from the position down to the start. The
 * stop is always set, so that no bound of an earlier direction remains. */
gboolean jnm_control_seek(JnmDecodingPlayer *player, gdouble rate, gint64 position, GstSeekFlags flags)
{
  if (position < 0)
    position = 0;
  if (!jnm_decodingplayer_network_seek_allowed(player))
    return FALSE;
  GstSeekFlags all = static_cast<GstSeekFlags>(jnm_control_snap(player, position, flags) | GST_SEEK_FLAG_FLUSH);
  /* While looping every seek is a segment seek, so that the pass it starts
   * ends in a SEGMENT_DONE, and the next pass follows without a gap. */
  if (jnm_decodingplayer_media_looping(player))
    all = static_cast<GstSeekFlags>(all | GST_SEEK_FLAG_SEGMENT);
  jnm_decodingplayer_media_flushed(player);
  if (rate != 1.0)
    jnm_control_engage_tempo(jnm_control_state(player));
  return rate > 0 ? gst_element_seek(player->playbin, rate, GST_FORMAT_TIME, all, GST_SEEK_TYPE_SET, position,
                                     GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE)
                  : gst_element_seek(player->playbin, rate, GST_FORMAT_TIME, all, GST_SEEK_TYPE_SET, 0,
                                     GST_SEEK_TYPE_SET, position);
}

/* ---- pitch ----
 *
 * scaletempo keeps the pitch at other rates, but takes only float or 16-bit
 * samples: in the path from the start it would convert every stream, and a
 * 32-bit one would lose bits, even at rate 1. So the audio filter is a bin
 * that passes the audio on untouched (an identity) until a rate other than 1
 * is asked for; from then on it converts, keeps the pitch and converts back
 * to the format the sink already has. */

GstElement *jnm_control_tempo_bin_new()
{
  GstElementFactory *factory = gst_element_factory_find("scaletempo");
  if (factory == nullptr)
    return nullptr;
  gst_object_unref(factory);
  GstElement *bin = gst_bin_new("jnm-tempo");
  GstElement *pass = gst_element_factory_make("identity", "jnm-tempo-pass");
  if (pass == nullptr) {
    gst_object_unref(bin);
    return nullptr;
  }
  gst_bin_add(GST_BIN(bin), pass);
  GstPad *sink = gst_element_get_static_pad(pass, "sink");
  GstPad *src = gst_element_get_static_pad(pass, "src");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
  gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
  gst_object_unref(sink);
  gst_object_unref(src);
  return bin;
}

/* The swap itself; see jnm_control_tempo_swap. */
GstPadProbeReturn jnm_control_tempo_swap_now(GstPad *pad, GstBin *bin)
{
  GstElement *pass = gst_bin_get_by_name(bin, "jnm-tempo-pass");
  if (pass == nullptr)
    return GST_PAD_PROBE_REMOVE;
  GstPad *srcGhost = gst_element_get_static_pad(GST_ELEMENT(bin), "src");
  GstCaps *caps = gst_pad_get_current_caps(srcGhost);

  GstElement *in = gst_element_factory_make("audioconvert", nullptr);
  GstElement *tempo = gst_element_factory_make("scaletempo", nullptr);
  GstElement *out = gst_element_factory_make("audioconvert", nullptr);
  GstElement *keep = gst_element_factory_make("capsfilter", nullptr);
  if (in == nullptr || tempo == nullptr || out == nullptr || keep == nullptr) {
    for (GstElement *e : {in, tempo, out, keep})
      if (e != nullptr)
        gst_object_unref(gst_object_ref_sink(e));
    if (caps != nullptr)
      gst_caps_unref(caps);
    gst_object_unref(srcGhost);
    gst_object_unref(pass);
    return GST_PAD_PROBE_REMOVE;
  }
  /* The sink keeps the format it has: no new negotiation downstream. */
  if (caps != nullptr) {
    g_object_set(keep, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }

  gst_element_set_state(pass, GST_STATE_NULL);
  gst_bin_remove(bin, pass);
  gst_object_unref(pass);

  gst_bin_add_many(bin, in, tempo, out, keep, nullptr);
  gst_element_link_many(in, tempo, out, keep, nullptr);
  GstPad *inSink = gst_element_get_static_pad(in, "sink");
  GstPad *keepSrc = gst_element_get_static_pad(keep, "src");
  gst_ghost_pad_set_target(GST_GHOST_PAD(pad), inSink);
  gst_ghost_pad_set_target(GST_GHOST_PAD(srcGhost), keepSrc);
  gst_object_unref(inSink);
  gst_object_unref(keepSrc);
  gst_object_unref(srcGhost);
  for (GstElement *e : {keep, out, tempo, in})
    gst_element_sync_state_with_parent(e);
  return GST_PAD_PROBE_REMOVE;
}

/* On the audio streaming thread, for each event entering the bin, until
 * the swap. The first segment at a rate other than 1 is the one the rate's
 * seek brought: its flush has been through the bin already, no other seek
 * is made before this one has landed (the control queue waits for that),
 * and no data is inside the bin, since this thread is the only one that
 * feeds it. So its elements can be swapped here; the segment and the data
 * after it reach the new ones. */
GstPadProbeReturn jnm_control_tempo_swap(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
    return GST_PAD_PROBE_OK;
  const GstSegment *segment = nullptr;
  gst_event_parse_segment(event, &segment);
  if (segment == nullptr || segment->rate == 1.0)
    return GST_PAD_PROBE_OK;
  return jnm_control_tempo_swap_now(pad, GST_BIN(data));
}

/* Before a seek at a rate other than 1: the segment it brings finds the
 * pitch-keeping elements in place. */
void jnm_control_engage_tempo(JnmControlState *state)
{
  g_mutex_lock(&state->lock);
  GstElement *bin = state->tempoEngaged ? nullptr : state->tempoBin;
  state->tempoEngaged = TRUE;
  g_mutex_unlock(&state->lock);
  if (bin == nullptr)
    return;
  GstPad *sink = gst_element_get_static_pad(bin, "sink");
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, jnm_control_tempo_swap, gst_object_ref(bin),
                    gst_object_unref);
  gst_object_unref(sink);
}

/* ---- events ---- */

void jnm_control_report_duration(JnmDecodingPlayer *player, JnmControlState *state)
{
  gint64 duration = jnm_decodingplayer_getDuration(player);
  if (duration <= 0 || duration == state->reportedDuration)
    return;
  state->reportedDuration = duration;
  jnm_decodingplayer_call(player, "durationAvailable", "(J)V",
                          [duration](JNIEnv *env, jobject target, jmethodID method) {
                            env->CallVoidMethod(target, method, static_cast<jlong>(duration));
                          });
}

gboolean jnm_control_duration_settled(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  JnmControlState *state = jnm_control_state(player);
  g_source_unref(state->durationSettle);
  state->durationSettle = nullptr;
  if (!jnm_decodingplayer_is_released(player))
    jnm_control_report_duration(player, state);
  return G_SOURCE_REMOVE;
}

gboolean jnm_control_position_tick(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  if (jnm_decodingplayer_is_released(player))
    return G_SOURCE_REMOVE;
  /* Parsers that estimate the duration from the bit rate revise it as they
   * read on, mostly without a message. */
  jnm_control_report_duration(player, jnm_control_state(player));
  gint64 position = -1;
  if (!gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position) || position < 0)
    return G_SOURCE_CONTINUE;
  jnm_decodingplayer_call(player, "positionChanged", "(J)V",
                          [position](JNIEnv *env, jobject target, jmethodID method) {
                            env->CallVoidMethod(target, method, static_cast<jlong>(position));
                          });
  return G_SOURCE_CONTINUE;
}

void jnm_control_stop_ticks(JnmControlState *state)
{
  if (state->positionTimer == nullptr)
    return;
  g_source_destroy(state->positionTimer);
  g_source_unref(state->positionTimer);
  state->positionTimer = nullptr;
}

/* On the loop thread. Ticks run on the player's own context, while the
 * pipeline plays, every interval. Like a handed-over control, the source
 * needs no reference to the player: only the running loop, which holds
 * one, dispatches it. */
void jnm_control_update_ticks(JnmDecodingPlayer *player, JnmControlState *state)
{
  jnm_control_stop_ticks(state);
  gint interval = g_atomic_int_get(&state->positionIntervalMs);
  if (!state->playing || interval <= 0)
    return;
  GSource *timer = g_timeout_source_new(static_cast<guint>(interval));
  g_source_set_callback(timer, jnm_control_position_tick, player, nullptr);
  g_source_attach(timer, player->context);
  state->positionTimer = timer;
}

/* seekDone for a user's seek, stop or step that has landed. */
void jnm_control_report_landing(JnmDecodingPlayer *player)
{
  gint64 position = -1;
  gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position);
  jint target = static_cast<jint>(jnm_control_target_state(player));
  jnm_decodingplayer_call(player, "seekDone", "(JI)V", [position, target](JNIEnv *env, jobject t, jmethodID method) {
    env->CallVoidMethod(t, method, static_cast<jlong>(position), target);
  });
}

/* A seek the pipeline refused: the user hears of it once, and playback goes
 * on where it was. */
void jnm_control_report_refused_seek(JnmDecodingPlayer *player, gint64 position)
{
  jnm_decodingplayer_call(player, "seekFailed", "(J)V", [position](JNIEnv *env, jobject t, jmethodID method) {
    env->CallVoidMethod(t, method, static_cast<jlong>(position));
  });
}

/* A state change the pipeline refused. The element at fault has mostly
 * posted an error of its own already, which reached Java first; this one
 * is for the failures where none did. */
void jnm_control_report_refused_state(JnmDecodingPlayer *player, GstState state)
{
  GError *error = g_error_new(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE, "Could not change the state to %s",
                              gst_element_state_get_name(state));
  gst_element_post_message(player->playbin, gst_message_new_error(GST_OBJECT(player->playbin), error,
                                                                 "the pipeline refused the state change"));
  g_error_free(error);
}

/* The number of frames from `position` to the last one, or -1 when the
 * video's frame rate or the media's duration is not known. */
/* The video caps `sink` has, or nullptr when it has had no video. */
GstCaps *jnm_control_video_caps(GstElement *sink)
{
  GstPad *pad = gst_element_get_static_pad(sink, "sink");
  GstCaps *caps = pad != nullptr ? gst_pad_get_current_caps(pad) : nullptr;
  if (pad != nullptr)
    gst_object_unref(pad);
  return caps;
}

gint64 jnm_control_frames_left(JnmDecodingPlayer *player, GstElement *sink, gint64 *frameTime)
{
  GstCaps *caps = jnm_control_video_caps(sink);
  gint num = 0, den = 0;
  bool known = caps != nullptr &&
               gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den) && num > 0 &&
               den > 0;
  if (caps != nullptr)
    gst_caps_unref(caps);
  gint64 position = -1, duration = -1;
  if (!known || !gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position) ||
      !gst_element_query_duration(player->playbin, GST_FORMAT_TIME, &duration) || duration <= 0)
    return -1;
  *frameTime = gst_util_uint64_scale_int(GST_SECOND, den, num);
  gint64 left = (duration - position) / *frameTime - 1;
  return left > 0 ? left : 0;
}

}  // namespace

void jnm_decodingplayer_control_init(JnmDecodingPlayer *player)
{
  g_object_set_qdata_full(G_OBJECT(player), jnm_control_quark(), new JnmControlState(), jnm_control_state_free);
}

/* ---- the commands (loop thread, run by the control queue) ---- */

JnmAwait jnm_decodingplayer_control_execute(JnmDecodingPlayer *player, const JnmCommand &command, bool *report)
{
  JnmControlState *state = jnm_control_state(player);
  *report = false;
  /* A user's request: a failure after it is a new one. */
  g_atomic_int_set(&state->errorReported, 0);
  state->stopFromPlaying = FALSE;
  GstState target = jnm_control_target_state(player);
  switch (command.kind) {
  case JNM_COMMAND_CALL:
    command.call(player);
    return JNM_AWAIT_NOTHING;

  case JNM_COMMAND_STATE:
    jnm_decodingplayer_queue_set_end_held(player, false);
    state->resumingFromEnd = FALSE;
    if (!jnm_decodingplayer_media_user_state(player, command.state))
      return JNM_AWAIT_SETTLED;  /* held for buffering; the buffer decides */
    state->playAfterStart = FALSE;
    if (command.state == GST_STATE_PLAYING && target < GST_STATE_PAUSED && !state->startApplied &&
        (state->startSeek || jnm_control_rate(state) != 1.0)) {
      state->playAfterStart = TRUE;
      if (gst_element_set_state(player->playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        state->playAfterStart = FALSE;
        jnm_control_report_refused_state(player, GST_STATE_PAUSED);
        return JNM_AWAIT_NOTHING;
      }
      return JNM_AWAIT_SETTLED;
    }
    if (gst_element_set_state(player->playbin, command.state) == GST_STATE_CHANGE_FAILURE) {
      jnm_control_report_refused_state(player, command.state);
      return JNM_AWAIT_NOTHING;
    }
    return JNM_AWAIT_SETTLED;

  case JNM_COMMAND_SEEK:
    if (target < GST_STATE_PAUSED) {
      /* Nothing to seek in yet: the media starts there once it has
       * prerolled. */
      state->startSeek = TRUE;
      state->startSeekPosition = command.position;
      state->startSeekFlags = command.flags;
      return JNM_AWAIT_NOTHING;
    }
    /* Held at the end after playing: a seek from there plays on. */
    if (!jnm_control_seek(player, jnm_control_rate(state), command.position, command.flags)) {
      /* A pipeline still on its way after a flush of the player's own (a
       * subtitle switch's re-read) can refuse a seek that it takes once it
       * is there: the seek waits for it, for a while. */
      if (!jnm_decodingplayer_queue_settled(player->playbin) && command.tries < JNM_CONTROL_SEEK_TRIES) {
        jnm_decodingplayer_queue_retry(player, command);
        return JNM_AWAIT_RETRY;
      }
      jnm_control_report_refused_seek(player, command.position);
      return JNM_AWAIT_NOTHING;
    }
    /* Played on right after the seek, not before it: a flushing seek made
     * while the pipeline is on its way to PLAYING would cancel that. */
    if (jnm_decodingplayer_queue_end_held(player)) {
      jnm_decodingplayer_queue_set_end_held(player, false);
      state->resumingFromEnd = TRUE;
      gst_element_set_state(player->playbin, GST_STATE_PLAYING);
    }
    *report = true;
    return JNM_AWAIT_SETTLED;

  case JNM_COMMAND_STOP:
    jnm_decodingplayer_queue_set_end_held(player, false);
    state->resumingFromEnd = FALSE;
    /* The seek first: a pause first would land by itself (at the old
     * position) before the seek. Paused right after it, the pipeline
     * prerolls at the start and stays there. Not prerolled yet, it prerolls
     * at the start anyway. */
    if (target >= GST_STATE_PAUSED)
      jnm_control_seek(player, jnm_control_rate(state), 0, GST_SEEK_FLAG_ACCURATE);
    else
      state->startSeek = FALSE;
    state->stopFromPlaying = target == GST_STATE_PLAYING && jnm_control_rate(state) > 0;
    gst_element_set_state(player->playbin, GST_STATE_PAUSED);
    *report = true;
    return JNM_AWAIT_SETTLED;

  case JNM_COMMAND_STEP: {
    if (target < GST_STATE_PAUSED)
      return JNM_AWAIT_NOTHING;  /* no frame to step from */
    GstElement *sink = nullptr;
    g_object_get(player->playbin, "video-sink", &sink, nullptr);
    if (sink == nullptr)
      return JNM_AWAIT_NOTHING;  /* nothing to step before a video sink is installed */
    GstCaps *video = jnm_control_video_caps(sink);
    if (video == nullptr) {
      gst_object_unref(sink);
      return JNM_AWAIT_NOTHING;  /* no video: no frame to step */
    }
    gst_caps_unref(video);
    /* A step past the last frame would skip every frame to the end and
     * show none: it lands on the last frame instead, by an exact seek. */
    gint64 frameTime = 0;
    gint64 left = jnm_control_frames_left(player, sink, &frameTime);
    if (left >= 0 && command.count > static_cast<guint64>(left)) {
      gst_object_unref(sink);
      gint64 duration = -1;
      gst_element_query_duration(player->playbin, GST_FORMAT_TIME, &duration);
      if (jnm_decodingplayer_queue_end_held(player) || left == 0) {
        /* Already at the last frame: nothing moves, the landing is here. */
        *report = true;
        return JNM_AWAIT_SETTLED;
      }
      if (!jnm_control_seek(player, jnm_control_rate(state), duration - frameTime, GST_SEEK_FLAG_ACCURATE))
        return JNM_AWAIT_NOTHING;
      if (target == GST_STATE_PLAYING)
        gst_element_set_state(player->playbin, GST_STATE_PAUSED);
      *report = true;
      return JNM_AWAIT_SETTLED;
    }
    GstEvent *step = gst_event_new_step(GST_FORMAT_BUFFERS, command.count, 1.0, TRUE, FALSE);
    bool sent = gst_element_send_event(sink, step);
    gst_object_unref(sink);
    if (!sent)
      return JNM_AWAIT_NOTHING;
    *report = true;
    return JNM_AWAIT_STEP_DONE;
  }

  case JNM_COMMAND_RATE: {
    g_mutex_lock(&state->lock);
    state->rate = command.rate;
    g_mutex_unlock(&state->lock);
    gint64 position = -1;
    if (target < GST_STATE_PAUSED || !state->startApplied)
      return JNM_AWAIT_NOTHING;  /* applied when the media has prerolled */
    if (!gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position) || position < 0) {
      /* No position to play on from (at the held end, say): the rate
       * applies from the next seek on. */
      return JNM_AWAIT_NOTHING;
    }
    if (!jnm_control_seek(player, command.rate, position, GST_SEEK_FLAG_ACCURATE))
      return JNM_AWAIT_NOTHING;
    return JNM_AWAIT_SETTLED;
  }
  }
  return JNM_AWAIT_NOTHING;
}

/* A stop made while playing seeks first and pauses right after. The seek
 * can preroll, and the pipeline go on playing from the start, before the
 * pause reaches the sinks (the loop thread held off a while on a busy
 * machine): it then lands a little after the start. It goes back there by
 * a second seek, made in PAUSED, where nothing plays on. */
static bool jnm_control_stop_landed(JnmDecodingPlayer *player, JnmControlState *state)
{
  if (!state->stopFromPlaying)
    return true;
  state->stopFromPlaying = FALSE;
  gint64 position = -1;
  if (!gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position) || position <= 0)
    return true;
  GST_DEBUG_OBJECT(player->playbin, "a stop landed at %" GST_TIME_FORMAT ": back to the start",
                   GST_TIME_ARGS(position));
  return !jnm_control_seek(player, jnm_control_rate(state), 0, GST_SEEK_FLAG_ACCURATE);
}

JnmAwait jnm_decodingplayer_control_landed(JnmDecodingPlayer *player, bool report, bool *reportNext)
{
  JnmControlState *state = jnm_control_state(player);
  *reportNext = false;
  if (!jnm_decodingplayer_is_released(player) && !jnm_control_stop_landed(player, state)) {
    *reportNext = report;
    return JNM_AWAIT_SETTLED;
  }
  if (report)
    jnm_control_report_landing(player);
  if (jnm_decodingplayer_is_released(player))
    return JNM_AWAIT_NOTHING;
  if (state->startApplied) {
    if (!state->playAfterStart)
      return JNM_AWAIT_NOTHING;
    state->playAfterStart = FALSE;
    if (gst_element_set_state(player->playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      jnm_control_report_refused_state(player, GST_STATE_PLAYING);
      return JNM_AWAIT_NOTHING;
    }
    return JNM_AWAIT_SETTLED;
  }
  GstState current = GST_STATE_VOID_PENDING;
  gst_element_get_state(player->playbin, &current, nullptr, 0);
  if (current < GST_STATE_PAUSED)
    return JNM_AWAIT_NOTHING;
  /* The first landing with media: the rate and the position asked for
   * before there was any. */
  state->startApplied = TRUE;
  gdouble rate = jnm_control_rate(state);
  /* Looping needs no seek here: the first pass ends in an end of stream,
   * and the segment passes start from there. (A flushing seek now would show
   * the first frame twice.) */
  if (!state->startSeek && rate == 1.0)
    return jnm_decodingplayer_control_landed(player, false, reportNext);
  gint64 position = state->startSeekPosition;
  GstSeekFlags flags = state->startSeekFlags;
  if (!state->startSeek) {
    position = 0;
    flags = GST_SEEK_FLAG_ACCURATE;
    if (rate < 0 && !gst_element_query_duration(player->playbin, GST_FORMAT_TIME, &position))
      return JNM_AWAIT_NOTHING;
  }
  *reportNext = state->startSeek;
  state->startSeek = FALSE;
  if (!jnm_control_seek(player, rate, position, flags)) {
    if (*reportNext)
      jnm_control_report_refused_seek(player, position);
    *reportNext = false;
    return jnm_decodingplayer_control_landed(player, false, reportNext);
  }
  return JNM_AWAIT_SETTLED;
}

/* ---- hooks of the bus watch (loop thread) ---- */

bool jnm_decodingplayer_control_first_error(JnmDecodingPlayer *player)
{
  JnmControlState *state = jnm_control_state(player);
  return g_atomic_int_compare_and_exchange(&state->errorReported, 0, 1);
}

bool jnm_decodingplayer_control_failed(JnmDecodingPlayer *player)
{
  return g_atomic_int_get(&jnm_control_state(player)->errorReported) != 0;
}

void jnm_decodingplayer_control_on_state_changed(JnmDecodingPlayer *player, GstMessage *message)
{
  if (GST_MESSAGE_SRC(message) != GST_OBJECT(player->playbin))
    return;
  GstState oldState, newState, pending;
  gst_message_parse_state_changed(message, &oldState, &newState, &pending);
  if (pending != GST_STATE_VOID_PENDING)
    return;  /* on its way somewhere else: only settled states are reported */
  JnmControlState *state = jnm_control_state(player);
  /* A pause that is not the user's: a step on the way to playing (a start
   * that prerolls first, a seek from the held end), or the hold at the end,
   * where the player has ended rather than paused. */
  bool notTheUsers = newState == GST_STATE_PAUSED && (state->playAfterStart || state->resumingFromEnd ||
                                                      jnm_decodingplayer_queue_end_held(player));
  gboolean playing = newState == GST_STATE_PLAYING;
  if (playing != state->playing) {
    state->playing = playing;
    jnm_control_update_ticks(player, state);
  }
  if (playing)
    state->resumingFromEnd = FALSE;  /* it plays on from the end */
  if (notTheUsers)
    return;
  jnm_decodingplayer_call(player, "pipelineState", "(I)V", [newState](JNIEnv *env, jobject target, jmethodID method) {
    env->CallVoidMethod(target, method, static_cast<jint>(newState));
  });
}

gdouble jnm_decodingplayer_control_current_rate(JnmDecodingPlayer *player)
{
  return jnm_control_rate(jnm_control_state(player));
}

bool jnm_decodingplayer_control_loop_again(JnmDecodingPlayer *player, bool segment)
{
  gdouble rate = jnm_control_rate(jnm_control_state(player));
  GstSeekFlags flags = segment ? GST_SEEK_FLAG_SEGMENT : GST_SEEK_FLAG_NONE;
  if (rate > 0)
    return gst_element_seek(player->playbin, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET,
                            GST_CLOCK_TIME_NONE);
  gint64 duration = -1;
  if (!gst_element_query_duration(player->playbin, GST_FORMAT_TIME, &duration))
    return false;
  return gst_element_seek(player->playbin, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET,
                          duration);
}

bool jnm_decodingplayer_control_reread(JnmDecodingPlayer *player, gint64 position)
{
  if (jnm_decodingplayer_queue_end_held(player) || jnm_control_target_state(player) < GST_STATE_PAUSED)
    return false;
  if (position < 0 && (!gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position) || position < 0))
    return false;
  if (!jnm_control_seek(player, jnm_control_rate(jnm_control_state(player)), position, GST_SEEK_FLAG_ACCURATE))
    return false;
  jnm_decodingplayer_queue_wait_settled(player);
  return true;
}

void jnm_decodingplayer_control_on_async_done(JnmDecodingPlayer *player)
{
  JnmControlState *state = jnm_control_state(player);
  state->prerolled = TRUE;
  if (!jnm_decodingplayer_is_released(player))
    jnm_control_report_duration(player, state);
}

/* A length that a parser only estimated from the bit rate (a variable bit
 * rate MP3 without a Xing or VBRI header) is still that estimate at the
 * end, often some percent off; having played forward to the end, the
 * position is the length. Small differences (a stream that ends a little
 * before the others) are left alone. */
static void jnm_control_report_played_length(JnmDecodingPlayer *player, JnmControlState *state)
{
  gint64 position = -1;
  if (jnm_control_rate(state) <= 0 || !gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position) ||
      position <= 0 || state->reportedDuration <= 0)
    return;
  gint64 off = position > state->reportedDuration ? position - state->reportedDuration
                                                   : state->reportedDuration - position;
  if (off <= MAX(20 * GST_MSECOND, state->reportedDuration / 200))
    return;
  state->reportedDuration = position;
  jnm_decodingplayer_call(player, "durationAvailable", "(J)V",
                          [position](JNIEnv *env, jobject target, jmethodID method) {
                            env->CallVoidMethod(target, method, static_cast<jlong>(position));
                          });
}

void jnm_decodingplayer_control_on_eos(JnmDecodingPlayer *player)
{
  /* At the end a parser knows the duration best. */
  jnm_control_report_duration(player, jnm_control_state(player));
  jnm_control_report_played_length(player, jnm_control_state(player));
  /* No position ticks after the end: the hold's pause is reported only
   * later (or not at all), and a tick in between would come after
   * endOfStream. The next PLAYING starts them again. */
  JnmControlState *state = jnm_control_state(player);
  state->playing = FALSE;
  jnm_control_stop_ticks(state);
}

void jnm_decodingplayer_control_on_duration_changed(JnmDecodingPlayer *player)
{
  JnmControlState *state = jnm_control_state(player);
  /* Before the preroll the query mostly fails; the preroll reports. */
  if (!state->prerolled || state->durationSettle != nullptr)
    return;
  GSource *settle = g_timeout_source_new(DURATION_SETTLE_MS);
  g_source_set_callback(settle, jnm_control_duration_settled, player, nullptr);
  g_source_attach(settle, player->context);
  state->durationSettle = settle;
}

/* ---- natives ---- */

/* Settings kept by Java before open and applied here, before the pipeline
 * leaves NULL: the audio filter can only be chosen then. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(configureControls)(JNIEnv *env, jclass, jobject handle, jdouble volume,
                                                             jboolean muted, jdouble rate, jlong intervalMs)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  JnmControlState *state = jnm_control_state(player);
  g_mutex_lock(&state->lock);
  state->rate = rate;
  g_mutex_unlock(&state->lock);
  g_atomic_int_set(&state->positionIntervalMs, static_cast<gint>(intervalMs));
  g_object_set(player->playbin, "volume", volume, "mute", muted ? TRUE : FALSE, nullptr);
}

/* Keeps the pitch at rates other than 1. Only for the converted audio path:
 * the filter takes float or 16-bit native-order samples, and playbin
 * converts to what it takes only when it converts at all. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(keepPitch)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  const guint nativeAudio = 0x20;  /* GST_PLAY_FLAG_NATIVE_AUDIO */
  guint flags = 0;
  g_object_get(player->playbin, "flags", &flags, nullptr);
  if ((flags & nativeAudio) != 0)
    return;
  GstElement *current = nullptr;
  g_object_get(player->playbin, "audio-filter", &current, nullptr);
  if (current != nullptr) {
    gst_object_unref(current);
    return;
  }
  GstElement *tempo = jnm_control_tempo_bin_new();
  if (tempo == nullptr)
    return;
  JnmControlState *state = jnm_control_state(player);
  g_mutex_lock(&state->lock);
  if (state->tempoBin != nullptr)
    gst_object_unref(state->tempoBin);
  state->tempoBin = GST_ELEMENT(gst_object_ref(tempo));
  g_mutex_unlock(&state->lock);
  g_object_set(player->playbin, "audio-filter", jnm_audiofx_chain(player, tempo), nullptr);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setVolume)(JNIEnv *env, jclass, jobject handle, jdouble volume)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player != nullptr && player->playbin != nullptr)
    g_object_set(player->playbin, "volume", volume, nullptr);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setMuted)(JNIEnv *env, jclass, jobject handle, jboolean muted)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player != nullptr && player->playbin != nullptr)
    g_object_set(player->playbin, "mute", muted ? TRUE : FALSE, nullptr);
}

/* Pushes `command` for the player behind `handle`. */
static void jnm_control_push(JNIEnv *env, jobject handle, JnmCommand command)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  jnm_decodingplayer_queue_push(player, std::move(command));
}

/* A new rate takes effect from the current position, through a flushing
 * seek; before the media has prerolled it is kept for the preroll. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setRate)(JNIEnv *env, jclass, jobject handle, jdouble rate)
{
  JnmCommand command;
  command.kind = JNM_COMMAND_RATE;
  command.rate = rate;
  jnm_control_push(env, handle, std::move(command));
}

/* The frame at or before the position (a plain seek lands where GStreamer
 * lands by itself, mostly on a key frame). */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(seekExact)(JNIEnv *env, jclass, jobject handle, jlong position)
{
  JnmCommand command;
  command.kind = JNM_COMMAND_SEEK;
  command.position = position > 0 ? position : 0;
  command.flags = GST_SEEK_FLAG_ACCURATE;
  jnm_control_push(env, handle, std::move(command));
}

/* The key frame near the position, on the side of it that keeps the seek's
 * direction (see jnm_control_snap): no frames decoded up to the position,
 * and the position reported is the key frame's. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(seekNear)(JNIEnv *env, jclass, jobject handle, jlong position)
{
  JnmCommand command;
  command.kind = JNM_COMMAND_SEEK;
  command.position = position > 0 ? position : 0;
  command.flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST);
  jnm_control_push(env, handle, std::move(command));
}

/* Pauses at the start, showing the first frame. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(stopAtStart)(JNIEnv *env, jclass, jobject handle)
{
  JnmCommand command;
  command.kind = JNM_COMMAND_STOP;
  jnm_control_push(env, handle, std::move(command));
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setPositionInterval)(JNIEnv *env, jclass, jobject handle,
                                                               jlong intervalMs)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return;
  JnmControlState *state = jnm_control_state(player);
  g_atomic_int_set(&state->positionIntervalMs, static_cast<gint>(intervalMs));
  /* The timer belongs to the loop thread. */
  jnm_decodingplayer_control(player, [](JnmDecodingPlayer *p) {
    JnmControlState *s = jnm_control_state(p);
    jnm_control_update_ticks(p, s);
  });
}

/* Null when `uri` can be handed to playbin, else why not. Without a playbin
 * (no plugins at all) open's own message says more. */
JNM_EXPORT jstring JNICALL JNM_PLAYER_METHOD(uriProblem)(JNIEnv *env, jclass, jobject handle, jstring uri)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return nullptr;
  gchar *text = jnm_bridge_utf8_from_jstring(env, uri);
  if (text == nullptr)
    return nullptr;
  gchar *problem = nullptr;
  if (!gst_uri_is_valid(text)) {
    problem = g_strdup_printf("not a URI: \"%s\" (open a local file with open(Path))", text);
  } else {
    gchar *protocol = gst_uri_get_protocol(text);
    if (protocol == nullptr || !gst_uri_protocol_is_supported(GST_URI_SRC, protocol))
      problem = g_strdup_printf("no installed GStreamer plugin reads \"%s\" URIs: %s",
                                protocol != nullptr ? protocol : "", text);
    g_free(protocol);
  }
  g_free(text);
  if (problem == nullptr)
    return nullptr;
  jstring result = jnm_bridge_jstring_from_utf8(env, problem);
  g_free(problem);
  return result;
}
