/* Playback controls of JnmDecodingPlayer beyond start, pause and seek:
 * volume, mute, rate (with the pitch kept), exact and clamped seeks, stop,
 * and the events derived from the bus that go with them (state reports,
 * seek done, position ticks, settled durations, one error per failure). */
#include "jnm_decodingplayer_control.h"
#include "jnm_decodingplayer_audiofx.h"

#include <cmath>

namespace {

enum JnmLanding {
  JNM_LANDING_NONE = 0,
  /* Made; its flush (RESET_TIME) or, for a step, its STEP_DONE is to come. */
  JNM_LANDING_UNDER_WAY = 1,
  /* The next ASYNC_DONE is the landing. */
  JNM_LANDING_NEXT = 2,
};

/* What the controls keep per player. Fields marked "loop" are touched on
 * the player's loop thread only; the others are atomics or under `lock`. */
struct JnmControlState {
  GMutex lock;
  /* Playback rate asked for; applied at the first preroll when set before. */
  gdouble rate = 1.0;

  /* Set once an error has reached Java; cleared by the next user request.
   * GStreamer posts several error messages for one cause. */
  gint errorReported = 0;
  /* Where a user's seek, rewind, stop or step is on its way to landing: an
   * ASYNC_DONE already on the bus when it was made is not its landing. */
  gint seekPending = JNM_LANDING_NONE;
  /* A rate that could not be applied yet (no position in the middle of a
   * seek): applied at the next ASYNC_DONE. */
  gint rateDeferred = 0;
  /* Position tick period in milliseconds, 0 for none. */
  gint positionIntervalMs = 250;

  /* The audio filter that keeps the pitch, and whether it has taken over
   * from its passthrough. Set before open; `tempoEngaged` under `lock`. */
  GstElement *tempoBin = nullptr;
  gboolean tempoEngaged = FALSE;

  gboolean prerolled = FALSE;            /* loop */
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

GQuark jnm_control_quark()
{
  static GQuark quark = g_quark_from_static_string("jnm-control-state");
  return quark;
}

void jnm_control_state_free(gpointer data)
{
  delete static_cast<JnmControlState *>(data);
}

/* Made on first use, kept with the player and freed with it. */
JnmControlState *jnm_control_state(JnmDecodingPlayer *player)
{
  static GMutex creation;
  g_mutex_lock(&creation);
  auto *state = static_cast<JnmControlState *>(g_object_get_qdata(G_OBJECT(player), jnm_control_quark()));
  if (state == nullptr) {
    state = new JnmControlState();
    g_object_set_qdata_full(G_OBJECT(player), jnm_control_quark(), state, jnm_control_state_free);
  }
  g_mutex_unlock(&creation);
  return state;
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

/* Held while a seek is being made. A swap must not run while a seek's flush
 * is on its way through the bin: the flush would reach the element being
 * removed instead of the sink, the sink would stay in its preroll, and the
 * seek would wait for it for ever. */
GMutex jnm_control_seek_lock;  /* static: needs no init */
constexpr int JNM_CONTROL_SWAP_WAIT_MS = 2000;

/* A flushing seek at `rate` to `position`. Forwards plays from the position
 * to the end; backwards plays from the position down to the start. The
 * stop is always set, so that no bound of an earlier direction remains. */
gboolean jnm_control_seek(JnmDecodingPlayer *player, gdouble rate, gint64 position, GstSeekFlags flags)
{
  if (position < 0)
    position = 0;
  GstSeekFlags all = static_cast<GstSeekFlags>(flags | GST_SEEK_FLAG_FLUSH);
  if (rate != 1.0)
    jnm_control_engage_tempo(jnm_control_state(player));
  g_mutex_lock(&jnm_control_seek_lock);
  gboolean done = rate > 0 ? gst_element_seek(player->playbin, rate, GST_FORMAT_TIME, all, GST_SEEK_TYPE_SET,
                                              position, GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE)
                           : gst_element_seek(player->playbin, rate, GST_FORMAT_TIME, all, GST_SEEK_TYPE_SET, 0,
                                              GST_SEEK_TYPE_SET, position);
  g_mutex_unlock(&jnm_control_seek_lock);
  return done;
}

/* A user seek: seekDone follows its ASYNC_DONE, unless the pipeline
 * refused it. */
void jnm_control_user_seek(JnmDecodingPlayer *player, gint64 position, GstSeekFlags flags)
{
  JnmControlState *state = jnm_control_state(player);
  g_atomic_int_set(&state->seekPending, JNM_LANDING_UNDER_WAY);
  if (!jnm_control_seek(player, jnm_control_rate(state), position, flags))
    g_atomic_int_set(&state->seekPending, JNM_LANDING_NONE);
  jnm_decodingplayer_resume_after_end(player);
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

/* Runs on the streaming thread, with the bin's input blocked: nothing is
 * inside the bin, so its elements can be swapped here (the events waiting
 * at the ghost pad reach the new ones once they are linked). While the pad
 * is flushing, the data passes and the swap waits for the next. */
GstPadProbeReturn jnm_control_tempo_swap(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
  /* Data at the seek's new rate can arrive before the seek call has
   * returned; passed unswapped, it would play with its pitch changed. So a
   * seek under way is waited for, but never while the pad is flushing: the
   * seek then waits for this thread to leave the pad. The wait is bounded so
   * that a seek held up elsewhere costs a moment of pitch, not a hang. */
  for (int waited = 0; !g_mutex_trylock(&jnm_control_seek_lock); waited++) {
    if (GST_PAD_IS_FLUSHING(pad) || waited >= JNM_CONTROL_SWAP_WAIT_MS)
      return GST_PAD_PROBE_PASS;
    g_usleep(1000);
  }
  if (GST_PAD_IS_FLUSHING(pad)) {
    g_mutex_unlock(&jnm_control_seek_lock);
    return GST_PAD_PROBE_PASS;
  }
  GstPadProbeReturn result = jnm_control_tempo_swap_now(pad, GST_BIN(data));
  g_mutex_unlock(&jnm_control_seek_lock);
  return result;
}

/* Before a seek at a rate other than 1: the next data to enter the bin
 * (after the seek's flush) finds the pitch-keeping elements in place. */
void jnm_control_engage_tempo(JnmControlState *state)
{
  g_mutex_lock(&state->lock);
  GstElement *bin = state->tempoEngaged ? nullptr : state->tempoBin;
  state->tempoEngaged = TRUE;
  g_mutex_unlock(&state->lock);
  if (bin == nullptr)
    return;
  GstPad *sink = gst_element_get_static_pad(bin, "sink");
  gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, jnm_control_tempo_swap,
                    gst_object_ref(bin), gst_object_unref);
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

/* The rate asked for before the media prerolled, applied once it has. */
void jnm_control_apply_initial_rate(JnmDecodingPlayer *player, JnmControlState *state)
{
  gdouble rate = jnm_control_rate(state);
  if (rate == 1.0)
    return;
  gint64 position = 0;
  if (rate < 0 && !gst_element_query_duration(player->playbin, GST_FORMAT_TIME, &position))
    return;
  jnm_control_seek(player, rate, position, GST_SEEK_FLAG_ACCURATE);
}

void jnm_control_report_landing(JnmDecodingPlayer *player)
{
  gint64 position = -1;
  gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position);
  jint target = static_cast<jint>(jnm_control_target_state(player));
  jnm_decodingplayer_call(player, "seekDone", "(JI)V", [position, target](JNIEnv *env, jobject t, jmethodID method) {
    env->CallVoidMethod(t, method, static_cast<jlong>(position), target);
  });
}

/* A rate deferred during a seek, from where the seek landed. */
void jnm_control_apply_rate_here(JnmDecodingPlayer *player, JnmControlState *state)
{
  gint64 position = -1;
  if (!gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position))
    return;
  jnm_control_seek(player, jnm_control_rate(state), position, GST_SEEK_FLAG_ACCURATE);
}

}  // namespace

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
  gboolean playing = newState == GST_STATE_PLAYING;
  if (playing != state->playing) {
    state->playing = playing;
    jnm_control_update_ticks(player, state);
  }
  jnm_decodingplayer_call(player, "pipelineState", "(I)V", [newState](JNIEnv *env, jobject target, jmethodID method) {
    env->CallVoidMethod(target, method, static_cast<jint>(newState));
  });
}

bool jnm_decodingplayer_control_reread(JnmDecodingPlayer *player, gint64 position)
{
  if (g_atomic_int_get(&player->pausedAtEnd) || jnm_control_target_state(player) < GST_STATE_PAUSED)
    return false;
  if (position < 0 && (!gst_element_query_position(player->playbin, GST_FORMAT_TIME, &position) || position < 0))
    return false;
  return jnm_control_seek(player, jnm_control_rate(jnm_control_state(player)), position, GST_SEEK_FLAG_ACCURATE);
}

void jnm_decodingplayer_control_on_async_done(JnmDecodingPlayer *player)
{
  JnmControlState *state = jnm_control_state(player);
  bool first = !state->prerolled;
  state->prerolled = TRUE;
  if (g_atomic_int_compare_and_exchange(&state->seekPending, JNM_LANDING_NEXT, JNM_LANDING_NONE))
    jnm_control_report_landing(player);
  if (jnm_decodingplayer_is_released(player))
    return;
  jnm_control_report_duration(player, state);
  if (first)
    jnm_control_apply_initial_rate(player, state);
  else if (g_atomic_int_compare_and_exchange(&state->rateDeferred, 1, 0))
    jnm_control_apply_rate_here(player, state);
}

void jnm_decodingplayer_control_on_seek_progress(JnmDecodingPlayer *player, GstMessage *message)
{
  JnmControlState *state = jnm_control_state(player);
  if (!g_atomic_int_compare_and_exchange(&state->seekPending, JNM_LANDING_UNDER_WAY, JNM_LANDING_NEXT))
    return;
  /* A step made while playing lands without prerolling again. */
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STEP_DONE &&
      jnm_control_target_state(player) == GST_STATE_PLAYING &&
      g_atomic_int_compare_and_exchange(&state->seekPending, JNM_LANDING_NEXT, JNM_LANDING_NONE))
    jnm_control_report_landing(player);
}

void jnm_decodingplayer_control_on_eos(JnmDecodingPlayer *player)
{
  /* At the end a parser knows the duration best. */
  jnm_control_report_duration(player, jnm_control_state(player));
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

/* A new rate takes effect from the current position, through a flushing
 * seek; before the media has prerolled it is kept for the preroll. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setRate)(JNIEnv *env, jclass, jobject handle, jdouble rate)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  jnm_decodingplayer_control(player, [rate](JnmDecodingPlayer *p) {
    JnmControlState *state = jnm_control_state(p);
    g_mutex_lock(&state->lock);
    state->rate = rate;
    g_mutex_unlock(&state->lock);
    GstState target = jnm_control_target_state(p);
    gint64 position = -1;
    if (target < GST_STATE_PAUSED)
      return;  /* applied at the preroll */
    /* In the middle of a seek the position is unknown for a moment: the
     * rate then applies where that seek lands. */
    if (!gst_element_query_position(p->playbin, GST_FORMAT_TIME, &position) ||
        !jnm_control_seek(p, rate, position, GST_SEEK_FLAG_ACCURATE))
      g_atomic_int_set(&state->rateDeferred, 1);
  });
}

void jnm_decodingplayer_control_user_seek(JnmDecodingPlayer *player, gint64 position, GstSeekFlags flags)
{
  jnm_control_user_seek(player, position, flags);
}

/* Seek modes, as GstMediaDecodingPlayer passes them. */
enum JnmSeekMode { JNM_SEEK_PLAIN = 0, JNM_SEEK_EXACT = 1, JNM_SEEK_KEY_UNIT = 2 };

/* A seek at the current rate, in time. Plain: what GStreamer lands on by
 * itself; exact: the frame at or before the position; key unit: the key
 * frame at or before it (every demuxer seeks in time, while oggdemux fails
 * a seek in the default format). */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(seekAt)(JNIEnv *env, jclass, jobject handle, jlong position,
                                                  jint mode)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  GstSeekFlags flags = mode == JNM_SEEK_EXACT      ? GST_SEEK_FLAG_ACCURATE
                       : mode == JNM_SEEK_KEY_UNIT ? GST_SEEK_FLAG_KEY_UNIT
                                                   : GST_SEEK_FLAG_NONE;
  gint64 target = position > 0 ? position : 0;
  jnm_decodingplayer_control(player, [target, flags](JnmDecodingPlayer *p) {
    if (!jnm_decodingplayer_defer_seek(p, target, flags))
      jnm_control_user_seek(p, target, flags);
  });
}

/* Pauses at the start, showing the first frame. A pipeline that has not
 * prerolled yet prerolls there anyway, and its preroll counts as the
 * landing. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(stopAtStart)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  jnm_decodingplayer_control(player, [](JnmDecodingPlayer *p) {
    JnmControlState *state = jnm_control_state(p);
    g_atomic_int_set(&p->pausedAtEnd, 0);
    GstState target = jnm_control_target_state(p);
    /* The seek first: a pause first would complete by itself (its own
     * ASYNC_DONE, at the old position) before the seek's. Paused right after
     * it, the pipeline prerolls at the start and stays there. Not prerolled
     * yet, it prerolls at the start anyway, and that is the landing. */
    if (target >= GST_STATE_PAUSED) {
      g_atomic_int_set(&state->seekPending, JNM_LANDING_UNDER_WAY);
      if (!jnm_control_seek(p, jnm_control_rate(state), 0, GST_SEEK_FLAG_ACCURATE))
        g_atomic_int_set(&state->seekPending, JNM_LANDING_NONE);
    } else {
      g_atomic_int_set(&state->seekPending, JNM_LANDING_NEXT);
    }
    gst_element_set_state(p->playbin, GST_STATE_PAUSED);
  });
}

/* A frame step whose landing is reported like a seek's. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(stepFrames)(JNIEnv *env, jclass, jobject handle, jlong count)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr || count < 1)
    return;
  jnm_decodingplayer_control(player, [count](JnmDecodingPlayer *p) {
    GstElement *sink = nullptr;
    g_object_get(p->playbin, "video-sink", &sink, nullptr);
    if (sink == nullptr)
      return;
    JnmControlState *state = jnm_control_state(p);
    g_atomic_int_set(&state->seekPending, JNM_LANDING_UNDER_WAY);
    GstEvent *step = gst_event_new_step(GST_FORMAT_BUFFERS, static_cast<guint64>(count), 1.0, TRUE, FALSE);
    if (!gst_element_send_event(sink, step))
      g_atomic_int_set(&state->seekPending, JNM_LANDING_NONE);
    gst_object_unref(sink);
  });
}

/* A request of the user's (a state change, seek, step, rate): the next
 * failure is a new one and reaches Java again. In order with the controls
 * handed to the loop thread. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(userRequest)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return;
  jnm_decodingplayer_control(player, [](JnmDecodingPlayer *p) {
    g_atomic_int_set(&jnm_control_state(p)->errorReported, 0);
  });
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
  jnm_decodingplayer_post(player, [](JnmDecodingPlayer *p) {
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
