/* The content of the media and what follows it: merged tags, the track list
 * and track switching, an external subtitle file, looping and the next URI
 * (gapless, through playbin's about-to-finish), and network buffering. */
#include "jnm_decodingplayer_media.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "jnm_decodingplayer.h"
#include "jnm_decodingplayer_control.h"
#include "jnm_decodingplayer_queue.h"

/* playbin's "flags" bit for subtitles (its flags type is not in a public
 * header). */
static constexpr guint jnmPlayFlagText = 1u << 2;

enum JnmTrackType { JNM_TRACK_VIDEO = 0, JNM_TRACK_AUDIO = 1, JNM_TRACK_SUBTITLE = 2 };

struct JnmPlayerMedia {
  /* Guards everything down to bufferingPercent: the setters run on
   * application threads, about-to-finish on a streaming thread, the bus
   * handlers on the loop thread. */
  GMutex lock;
  GstTagList *tags = nullptr;
  gboolean looping = FALSE;
  gchar *nextUri = nullptr;
  /* The URI playing now once a next one took over (until then the player's
   * own), and its subtitle file. */
  gchar *currentUri = nullptr;
  gchar *subtitleUri = nullptr;
  /* A next URI that playbin was switched to, reported when its stream
   * starts. */
  gchar *switchingUri = nullptr;
  /* The pipeline is held paused for buffering, and plays again when the
   * buffer is full. */
  gboolean bufferingHeld = FALSE;
  gint bufferingPercent = -1;

  /* Atomic: subtitles are shown. playbin decodes subtitle streams all the
   * same (its subtitle flag stays on: turning it off or on while playing
   * makes playbin rebuild its output and, here, stall); the text renderer
   * inside its subtitle overlay is told to stay silent instead (the overlay
   * bin's own "silent" switches it to pass-through for good). */
  gint subtitlesShown = 1;

  /* Atomic: counts the flushing seeks made (see jnm_media_on_sync_message). */
  gint flushes = 0;

  /* Atomics: an event is waiting on the loop thread. */
  gint tagsPending = 0;
  gint tracksPending = 0;
  /* Set once playbin has prerolled: stream changes before that are reported
   * together at preroll. */
  gint prerolled = 0;
  /* Set once a frame of this media reached the frame output. */
  gint dataFlows = 0;

  /* Loop thread only: the track list last reported. */
  std::string tracksReported;
  /* The track list as the loop thread read it last (guarded by `lock`):
   * what other threads are given (see jnm_media_tracks). */
  std::vector<std::string> tracksKnown;
  /* Held while playbin's streams are read (loop thread, try-locked) and
   * while the pipeline goes down (closing thread): see jnm_media_tracks. */
  GMutex queryLock;
  /* Loop thread only: attempts left to read the media again after a
   * subtitle track switch (see jnm_media_reread). */
  gint rereadTries = 0;
  /* Loop thread only: the queue's count of seeks when the tries began. */
  guint rereadAfter = 0;
};

static JnmPlayerMedia *jnm_media(JnmDecodingPlayer *player)
{
  return player->media;
}

/* ---- running something on the loop thread once a burst is over ---- */

/* With no delay, at idle priority: a burst of messages already on the bus
 * is handled first and gives one event. Tags come from several elements and
 * need not all be queued yet when the loop thread wakes (a busy machine wakes
 * it between two of them), so they are gathered for a short delay instead.
 * The source needs no reference to the player, like any other source in the
 * player's context: only its running loop, which holds one, dispatches it. */
static void jnm_media_schedule(JnmDecodingPlayer *player, gint *pending, GSourceFunc run, guint delayMs = 0)
{
  if (!g_atomic_int_compare_and_exchange(pending, 0, 1))
    return;
  GSource *source = delayMs == 0 ? g_idle_source_new() : g_timeout_source_new(delayMs);
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(source, run, player, nullptr);
  g_source_attach(source, player->context);
  g_source_unref(source);
}

/* How long tags are gathered into one metadataChanged. */
constexpr guint JNM_MEDIA_TAGS_GATHER_MS = 100;

/* ---- Java strings ---- */

/* A String[] of `items`, or nullptr with the exception cleared. */
static jobjectArray jnm_media_string_array(JNIEnv *env, const std::vector<std::string> &items)
{
  JnmLocalRef stringClass(env, env->FindClass("java/lang/String"));
  if (!stringClass) {
    jnm_bridge_clear_exception(env);
    return nullptr;
  }
  jobjectArray array =
      env->NewObjectArray(static_cast<jsize>(items.size()), static_cast<jclass>(stringClass.get()), nullptr);
  if (array == nullptr) {
    jnm_bridge_clear_exception(env);
    return nullptr;
  }
  for (size_t i = 0; i < items.size(); i++) {
    JnmLocalRef item(env, jnm_bridge_jstring_from_utf8(env, items[i].c_str()));
    if (!item) {
      jnm_bridge_clear_exception(env);
      env->DeleteLocalRef(array);
      return nullptr;
    }
    env->SetObjectArrayElement(array, static_cast<jsize>(i), item.get());
  }
  return array;
}

/* Calls `method(String[])` of the Java player with `items`. */
static void jnm_media_call_with_strings(JnmDecodingPlayer *player, const char *method,
                                        const std::vector<std::string> &items)
{
  jnm_decodingplayer_call(player, method, "([Ljava/lang/String;)V",
                          [&items](JNIEnv *env, jobject target, jmethodID id) {
                            JnmLocalRef array(env, jnm_media_string_array(env, items));
                            if (array)
                              env->CallVoidMethod(target, id, array.get());
                          });
}

/* ---- tags ---- */

/* One tag value as text: strings as they are, dates in ISO 8601, images and
 * other binary values described rather than dumped, anything else in
 * GStreamer's serialisation. Free with g_free; nullptr when it has none. */
static gchar *jnm_media_value_text(const GValue *value)
{
  if (G_VALUE_HOLDS_STRING(value))
    return g_value_dup_string(value);
  if (G_VALUE_HOLDS(value, GST_TYPE_DATE_TIME)) {
    auto *dateTime = static_cast<GstDateTime *>(g_value_get_boxed(value));
    return dateTime != nullptr ? gst_date_time_to_iso8601_string(dateTime) : nullptr;
  }
  if (G_VALUE_HOLDS(value, G_TYPE_DATE)) {
    auto *date = static_cast<GDate *>(g_value_get_boxed(value));
    if (date == nullptr || !g_date_valid(date))
      return nullptr;
    return g_strdup_printf("%04u-%02u-%02u", g_date_get_year(date), g_date_get_month(date), g_date_get_day(date));
  }
  if (G_VALUE_HOLDS(value, GST_TYPE_SAMPLE)) {
    auto *sample = static_cast<GstSample *>(g_value_get_boxed(value));
    GstCaps *caps = sample != nullptr ? gst_sample_get_caps(sample) : nullptr;
    GstBuffer *buffer = sample != nullptr ? gst_sample_get_buffer(sample) : nullptr;
    const char *type = caps != nullptr && gst_caps_get_size(caps) > 0
                           ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
                           : "application/octet-stream";
    return g_strdup_printf("%s, %" G_GSIZE_FORMAT " bytes", type, buffer != nullptr ? gst_buffer_get_size(buffer) : 0);
  }
  if (G_VALUE_HOLDS(value, GST_TYPE_BUFFER)) {
    auto *buffer = static_cast<GstBuffer *>(g_value_get_boxed(value));
    return g_strdup_printf("%" G_GSIZE_FORMAT " bytes", buffer != nullptr ? gst_buffer_get_size(buffer) : 0);
  }
  return gst_value_serialize(value);
}

/* The tags as name, value, name, value...; several values of one tag joined
 * by ", ". */
static std::vector<std::string> jnm_media_tag_strings(const GstTagList *tags)
{
  std::vector<std::string> out;
  if (tags == nullptr)
    return out;
  gint count = gst_tag_list_n_tags(tags);
  for (gint i = 0; i < count; i++) {
    const gchar *name = gst_tag_list_nth_tag_name(tags, static_cast<guint>(i));
    guint size = gst_tag_list_get_tag_size(tags, name);
    std::string joined;
    bool any = false;
    for (guint v = 0; v < size; v++) {
      const GValue *value = gst_tag_list_get_value_index(tags, name, v);
      gchar *text = value != nullptr ? jnm_media_value_text(value) : nullptr;
      if (text == nullptr)
        continue;
      if (any)
        joined += ", ";
      joined += text;
      any = true;
      g_free(text);
    }
    if (any) {
      out.emplace_back(name);
      out.push_back(std::move(joined));
    }
  }
  return out;
}

static std::vector<std::string> jnm_media_tags_snapshot(JnmDecodingPlayer *player)
{
  JnmPlayerMedia *m = jnm_media(player);
  g_mutex_lock(&m->lock);
  GstTagList *tags = m->tags != nullptr ? gst_tag_list_ref(m->tags) : nullptr;
  g_mutex_unlock(&m->lock);
  std::vector<std::string> out = jnm_media_tag_strings(tags);
  if (tags != nullptr)
    gst_tag_list_unref(tags);
  return out;
}

static gboolean jnm_media_fire_metadata(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  g_atomic_int_set(&jnm_media(player)->tagsPending, 0);
  if (jnm_decodingplayer_is_released(player))
    return G_SOURCE_REMOVE;
  jnm_media_call_with_strings(player, "metadataChanged", jnm_media_tags_snapshot(player));
  return G_SOURCE_REMOVE;
}

/* Merges `incoming` into the player's tags; true when they changed. The
 * container's (global) tags take precedence over a stream's: a stream's
 * tags only add what is not known yet. */
/* A stream's tags name the media only where they carry the work's own
 * description (Vorbis comments, ID3 frames, a container's tags passed on
 * per stream: an artist, an album...). A title with nothing of the kind
 * beside it is the track's own name (Matroska's "Audio", "Video"), which
 * is no title of the media. Returns the list to merge (a reference). */
static GstTagList *jnm_media_without_track_name(const GstTagList *incoming)
{
  if (gst_tag_list_get_scope(incoming) == GST_TAG_SCOPE_GLOBAL ||
      gst_tag_list_get_tag_size(incoming, GST_TAG_TITLE) == 0)
    return gst_tag_list_ref(const_cast<GstTagList *>(incoming));
  for (const char *work : {GST_TAG_ARTIST, GST_TAG_ALBUM, GST_TAG_ALBUM_ARTIST, GST_TAG_GENRE, GST_TAG_COMMENT,
                           GST_TAG_DATE, GST_TAG_DATE_TIME, GST_TAG_COMPOSER, GST_TAG_TRACK_NUMBER})
    if (gst_tag_list_get_tag_size(incoming, work) > 0)
      return gst_tag_list_ref(const_cast<GstTagList *>(incoming));
  GstTagList *copy = gst_tag_list_copy(incoming);
  gst_tag_list_remove_tag(copy, GST_TAG_TITLE);
  return copy;
}

static bool jnm_media_merge_tags(JnmPlayerMedia *m, const GstTagList *incoming)
{
  GstTagMergeMode mode =
      gst_tag_list_get_scope(incoming) == GST_TAG_SCOPE_GLOBAL ? GST_TAG_MERGE_REPLACE : GST_TAG_MERGE_KEEP;
  GstTagList *usable = jnm_media_without_track_name(incoming);
  g_mutex_lock(&m->lock);
  GstTagList *merged = gst_tag_list_merge(m->tags, usable, mode);
  gst_tag_list_unref(usable);
  bool changed = false;
  if (merged != nullptr) {
    changed = m->tags == nullptr ? !gst_tag_list_is_empty(merged) : !gst_tag_list_is_equal(m->tags, merged);
    if (m->tags != nullptr)
      gst_tag_list_unref(m->tags);
    m->tags = merged;
  }
  g_mutex_unlock(&m->lock);
  return changed;
}

void jnm_decodingplayer_media_on_tag(JnmDecodingPlayer *player, GstMessage *message)
{
  GstTagList *incoming = nullptr;
  gst_message_parse_tag(message, &incoming);
  if (incoming == nullptr)
    return;
  bool changed = jnm_media_merge_tags(jnm_media(player), incoming);
  gst_tag_list_unref(incoming);
  if (changed)
    jnm_media_schedule(player, &jnm_media(player)->tagsPending, jnm_media_fire_metadata, JNM_MEDIA_TAGS_GATHER_MS);
}

JNM_EXPORT jobjectArray JNICALL JNM_PLAYER_METHOD(tags)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->media == nullptr)
    return nullptr;
  return jnm_media_string_array(env, jnm_media_tags_snapshot(player));
}

/* ---- tracks ---- */

struct JnmTrack {
  JnmTrackType type;
  gint index;
  std::string language;
  std::string codec;
  bool selected;
};

static const char *const jnmTrackTypeNames[] = {"VIDEO", "AUDIO", "SUBTITLE"};
static const char *const jnmTrackTagSignals[] = {"get-video-tags", "get-audio-tags", "get-text-tags"};

static std::string jnm_media_tag_string(const GstTagList *tags, std::initializer_list<const char *> names)
{
  for (const char *name : names) {
    gchar *value = nullptr;
    if (tags != nullptr && gst_tag_list_get_string(tags, name, &value) && value != nullptr) {
      std::string out(value);
      g_free(value);
      return out;
    }
    g_free(value);
  }
  return std::string();
}

/* playbin's streams as its get-*-tags signals tell them. Those read the
 * pads of playbin's stream combiners without a lock that its own pad
 * handling or a change to NULL takes: asked while the streams come up
 * (preroll, on streaming threads) or go down (close, on another thread),
 * they return freed memory as a tag list. So they are asked on the loop
 * thread only, where streams are settled (at preroll and after), and never
 * while the pipeline goes down (queryLock, which the closing thread holds);
 * `*read` is false when they could not be asked now. */
static std::vector<JnmTrack> jnm_media_tracks(JnmDecodingPlayer *player, bool *read)
{
  std::vector<JnmTrack> tracks;
  *read = false;
  if (player->playbin == nullptr || !g_mutex_trylock(&jnm_media(player)->queryLock))
    return tracks;
  *read = true;
  gint counts[3] = {0, 0, 0};
  gint current[3] = {-1, -1, -1};
  guint flags = 0;
  g_object_get(player->playbin, "n-video", &counts[0], "n-audio", &counts[1], "n-text", &counts[2],
               "current-video", &current[0], "current-audio", &current[1], "current-text", &current[2],
               "flags", &flags, nullptr);
  for (int type = 0; type < 3; type++) {
    for (gint i = 0; i < counts[type]; i++) {
      GstTagList *tags = nullptr;
      g_signal_emit_by_name(player->playbin, jnmTrackTagSignals[type], i, &tags);
      const char *codecTag = type == JNM_TRACK_VIDEO   ? GST_TAG_VIDEO_CODEC
                             : type == JNM_TRACK_AUDIO ? GST_TAG_AUDIO_CODEC
                                                       : GST_TAG_SUBTITLE_CODEC;
      JnmTrack track{static_cast<JnmTrackType>(type), i,
                     jnm_media_tag_string(tags, {GST_TAG_LANGUAGE_CODE, GST_TAG_LANGUAGE_NAME}),
                     jnm_media_tag_string(tags, {codecTag, GST_TAG_CODEC}),
                     current[type] == i && (type != JNM_TRACK_SUBTITLE ||
                                            ((flags & jnmPlayFlagText) != 0 &&
                                             g_atomic_int_get(&jnm_media(player)->subtitlesShown)))};
      if (tags != nullptr)
        gst_tag_list_unref(tags);
      tracks.push_back(std::move(track));
    }
  }
  g_mutex_unlock(&jnm_media(player)->queryLock);
  return tracks;
}

/* Five strings per track: type, index, language, codec, "1" if selected. */
static std::vector<std::string> jnm_media_track_strings(const std::vector<JnmTrack> &tracks)
{
  std::vector<std::string> out;
  for (const JnmTrack &t : tracks) {
    out.emplace_back(jnmTrackTypeNames[t.type]);
    out.push_back(std::to_string(t.index));
    out.push_back(t.language);
    out.push_back(t.codec);
    out.emplace_back(t.selected ? "1" : "0");
  }
  return out;
}

/* On the loop thread: reports the track list if it differs from the one
 * reported last. */
/* On the loop thread: reads the track list again into tracksKnown; false
 * when it could not be read now. */
static bool jnm_media_refresh_tracks(JnmDecodingPlayer *player)
{
  bool read = false;
  std::vector<JnmTrack> tracks = jnm_media_tracks(player, &read);
  if (!read)
    return false;
  std::vector<std::string> strings = jnm_media_track_strings(tracks);
  JnmPlayerMedia *m = jnm_media(player);
  g_mutex_lock(&m->lock);
  m->tracksKnown = std::move(strings);
  g_mutex_unlock(&m->lock);
  return true;
}

static std::vector<std::string> jnm_media_known_tracks(JnmDecodingPlayer *player)
{
  JnmPlayerMedia *m = jnm_media(player);
  g_mutex_lock(&m->lock);
  std::vector<std::string> strings = m->tracksKnown;
  g_mutex_unlock(&m->lock);
  return strings;
}

static void jnm_media_report_tracks(JnmDecodingPlayer *player)
{
  JnmPlayerMedia *m = jnm_media(player);
  if (!jnm_media_refresh_tracks(player))
    return;
  std::vector<std::string> strings = jnm_media_known_tracks(player);
  std::string key;
  for (const std::string &s : strings) {
    key += s;
    key += '\x1f';
  }
  if (key == m->tracksReported)
    return;
  m->tracksReported = key;
  jnm_media_call_with_strings(player, "tracksChanged", strings);
}

static gboolean jnm_media_fire_tracks(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  g_atomic_int_set(&jnm_media(player)->tracksPending, 0);
  if (!jnm_decodingplayer_is_released(player))
    jnm_media_report_tracks(player);
  return G_SOURCE_REMOVE;
}

static void jnm_media_tracks_may_have_changed(JnmDecodingPlayer *player)
{
  if (!jnm_decodingplayer_is_released(player) && g_atomic_int_get(&jnm_media(player)->prerolled))
    jnm_media_schedule(player, &jnm_media(player)->tracksPending, jnm_media_fire_tracks);
}

/* playbin's stream signals, on streaming threads. */
static void jnm_media_on_streams_changed(GstElement *, gpointer data)
{
  jnm_media_tracks_may_have_changed(static_cast<JnmDecodingPlayer *>(data));
}

static void jnm_media_on_stream_tags_changed(GstElement *, gint, gpointer data)
{
  jnm_media_tracks_may_have_changed(static_cast<JnmDecodingPlayer *>(data));
}

void jnm_decodingplayer_media_on_prerolled(JnmDecodingPlayer *player, GstMessage *message)
{
  if (GST_MESSAGE_SRC(message) == GST_OBJECT(player->playbin))
    g_atomic_int_set(&jnm_media(player)->prerolled, 1);
}

void jnm_decodingplayer_media_on_async_done(JnmDecodingPlayer *player, GstMessage *message)
{
  if (GST_MESSAGE_SRC(message) != GST_OBJECT(player->playbin))
    return;
  jnm_media_report_tracks(player);
}

JNM_EXPORT jobjectArray JNICALL JNM_PLAYER_METHOD(tracks)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->media == nullptr)
    return nullptr;
  /* Elsewhere than on the loop thread: the list as the loop thread read it
   * last (it reads it again at preroll and on every change of the streams or
   * a selection), except before the first preroll once data has reached a
   * sink (the first frame's callback): playbin links every stream before it
   * lets data through, so the streams are settled. */
  JnmPlayerMedia *m = jnm_media(player);
  bool prerolled = g_atomic_int_get(&m->prerolled);
  bool settled = g_main_context_is_owner(player->context) ? prerolled
                                                          : !prerolled && g_atomic_int_get(&m->dataFlows);
  if (settled && !jnm_decodingplayer_is_released(player))
    jnm_media_refresh_tracks(player);
  return jnm_media_string_array(env, jnm_media_known_tracks(player));
}

/* The text renderer of playbin's subtitle overlay (the one for text
 * subtitles: SRT, WebVTT, plain text). */
static bool jnm_media_is_text_renderer(GstElement *element)
{
  GstElementFactory *factory = gst_element_get_factory(element);
  return factory != nullptr && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "textoverlay") == 0;
}

/* Shows or silences subtitles in every text renderer playbin has made. */
static void jnm_media_apply_subtitles(JnmDecodingPlayer *player)
{
  gboolean silent = !g_atomic_int_get(&jnm_media(player)->subtitlesShown);
  GstIterator *it = gst_bin_iterate_recurse(GST_BIN(player->playbin));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
    case GST_ITERATOR_OK: {
      auto *element = static_cast<GstElement *>(g_value_get_object(&item));
      if (jnm_media_is_text_renderer(element))
        g_object_set(element, "silent", silent, nullptr);
      g_value_reset(&item);
      break;
    }
    case GST_ITERATOR_RESYNC:
      gst_iterator_resync(it);
      break;
    default:
      done = true;
      break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

/* GStreamer's subtitle type finder does not recognise an SRT file of one
 * short line (92 bytes; padded to a few hundred it does), which was then
 * taken for unknown data and silently left out. A subtitle file's decoder
 * bin is told the type its name gives instead, before it reads anything. */
static void jnm_media_hint_subtitle_type(GstElement *element)
{
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory == nullptr || g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "decodebin") != 0)
    return;
  GstObject *parent = gst_object_get_parent(GST_OBJECT(element));
  GstElementFactory *parentFactory = parent != nullptr ? gst_element_get_factory(GST_ELEMENT(parent)) : nullptr;
  gchar *uri = nullptr;
  if (parentFactory != nullptr &&
      g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(parentFactory)), "uridecodebin") == 0)
    g_object_get(parent, "uri", &uri, nullptr);
  if (parent != nullptr)
    gst_object_unref(parent);
  const char *type = nullptr;
  if (uri != nullptr) {
    gchar *lower = g_ascii_strdown(uri, -1);
    gchar *query = strpbrk(lower, "?#");
    if (query != nullptr)
      *query = '\0';
    if (g_str_has_suffix(lower, ".srt"))
      type = "application/x-subtitle";
    else if (g_str_has_suffix(lower, ".vtt"))
      type = "application/x-subtitle-vtt";
    g_free(lower);
  }
  g_free(uri);
  GstElement *typefind = type != nullptr ? gst_bin_get_by_name(GST_BIN(element), "typefind") : nullptr;
  if (typefind == nullptr)
    return;
  GstCaps *caps = gst_caps_new_empty_simple(type);
  g_object_set(typefind, "force-caps", caps, nullptr);
  gst_caps_unref(caps);
  gst_object_unref(typefind);
}

/* Once the selected subtitle track has ended, its end has gone through the
 * selector's output, which then refuses everything but a flush. A track
 * selected after that hands the selector its stream's events first (its
 * segment, its caps); the selector passes them on, is refused, and reports
 * that upstream as a plain failure: the track's demuxer queue stops with
 * "Internal data stream error" (or "not negotiated" for its caps), though
 * nothing is wrong with the media. One busy processor showed it in about one
 * run of 80 rounds in three, on lines that outlast the picture. So while the
 * output is at its end, such events are let go of at the selector's input;
 * the track's lines meanwhile meet the end and wait there, as lines of an
 * ended track do. The re-read that follows every switch flushes the whole
 * pipeline, which ends the end, and the track's events come again. */
static GstPadProbeReturn jnm_media_drop_past_the_end(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || !GST_EVENT_IS_SERIALIZED(event) || GST_EVENT_TYPE(event) == GST_EVENT_EOS ||
      GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP)
    return GST_PAD_PROBE_OK;
  GstElement *selector = gst_pad_get_parent_element(pad);
  if (selector == nullptr)
    return GST_PAD_PROBE_OK;
  GstPad *src = gst_element_get_static_pad(selector, "src");
  bool ended = src != nullptr && GST_PAD_IS_EOS(src);
  if (src != nullptr)
    gst_object_unref(src);
  gst_object_unref(selector);
  return ended ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

static void jnm_media_on_text_selector_pad(GstElement *, GstPad *pad, gpointer)
{
  if (GST_PAD_IS_SINK(pad))
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, jnm_media_drop_past_the_end, nullptr, nullptr);
}

/* playbin syncs the inactive subtitle tracks to the clock: a line read
 * ahead on one of them waits in its selector, on the clock, until its time,
 * holding the demuxer queue's streaming thread. A flushing seek (the user's,
 * or a subtitle switch's re-read) has to stop that thread, and the clock
 * wait does not end on a flush: the seek, and the loop thread with it, hang
 * until the line is due, half a minute and more on media with lines far
 * ahead. Synced to the running time of the selected track instead, such a
 * line waits on the selector's own condition, which a flush wakes. The text
 * selector is the one playbin makes with clock sync; it is still in
 * preparation here, before any data, and its inputs are yet to come. */
static void jnm_media_tune_text_selector(GstElement *element)
{
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory == nullptr || g_strcmp0(GST_OBJECT_NAME(factory), "input-selector") != 0)
    return;
  gint mode = 0;
  g_object_get(element, "sync-mode", &mode, nullptr);
  if (mode != 1 /* clock */)
    return;
  g_object_set(element, "sync-mode", 0 /* active segment */, nullptr);
  g_signal_connect(element, "pad-added", G_CALLBACK(jnm_media_on_text_selector_pad), nullptr);
}

/* The queue in front of the subtitle overlay (playsink's "subqueue") is
 * short, and lines wait in it for their picture: the thread that brings
 * them waits there too, with the lock of the demuxer queue it runs for. Right
 * after a switch, the track it brings lines for is no longer the selected
 * one, and the selector does not pass that track's flush on: a flushing
 * seek then waits for that lock for good, with the loop thread. A queue
 * that never fills lets that thread go back at once; lines are small and the
 * demuxer reads only a few seconds ahead. */
static void jnm_media_tune_subtitle_queue(GstElement *element)
{
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory == nullptr || g_strcmp0(GST_OBJECT_NAME(factory), "queue") != 0 ||
      g_strcmp0(GST_OBJECT_NAME(element), "subqueue") != 0)
    return;
  g_object_set(element, "max-size-buffers", 0, "max-size-bytes", 0, "max-size-time", static_cast<guint64>(0),
               nullptr);
}

/* On a subtitle switch playbin tells the subtitle overlay to start over
 * (a custom "playsink-custom-subtitle-flush" event), and the overlay then
 * blocks its subtitle and its video input until both have data, to make
 * its renderer anew. Once the picture has ended no video comes: the thread
 * bringing lines waits there for good, with the stream lock a later seek
 * needs: no seekDone, and close() waits with it. So that request does not
 * reach the overlay. The old line is cleared all the same: playsink flushes
 * its subtitle branch on the same switch. A switch between kinds of
 * subtitles that need another renderer (text and pictures) brings new caps,
 * to which the overlay reacts on its own. */
static GstPadProbeReturn jnm_media_drop_overlay_restart(GstPad *, GstPadProbeInfo *info, gpointer)
{
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM_OOB &&
      gst_event_has_name(event, "playsink-custom-subtitle-flush"))
    return GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

static void jnm_media_tune_subtitle_overlay(GstElement *element)
{
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory == nullptr || g_strcmp0(GST_OBJECT_NAME(factory), "subtitleoverlay") != 0)
    return;
  GstPad *pad = gst_element_get_static_pad(element, "subtitle_sink");
  if (pad == nullptr)
    return;
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, jnm_media_drop_overlay_restart, nullptr, nullptr);
  gst_object_unref(pad);
}

/* An element anywhere inside playbin, as it is added (any thread): a new
 * text renderer starts out shown or silent as the user wants. */
static void jnm_media_on_deep_element_added(GstBin *, GstBin *, GstElement *element, gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  jnm_media_hint_subtitle_type(element);
  jnm_media_tune_text_selector(element);
  jnm_media_tune_subtitle_queue(element);
  jnm_media_tune_subtitle_overlay(element);
  if (!jnm_media_is_text_renderer(element))
    return;
  g_object_set(element, "silent", !g_atomic_int_get(&jnm_media(player)->subtitlesShown), nullptr);
}

/* Turns playbin's subtitle flag on (selecting a subtitle track needs it). */
static void jnm_media_set_text_flag(GstElement *playbin)
{
  guint flags = 0;
  g_object_get(playbin, "flags", &flags, nullptr);
  if ((flags & jnmPlayFlagText) == 0)
    g_object_set(playbin, "flags", flags | jnmPlayFlagText, nullptr);
}

/* On the loop thread, every 50 ms until it succeeds or gives up: the
 * flushing seek after a subtitle switch. Right after the switch the subtitle
 * overlay is rebuilding its renderer for the new stream and refuses seeks
 * for a moment, which on a busy machine lasts well over a second. */
static constexpr guint jnmRereadIntervalMs = 50;
static constexpr gint jnmRereadTries = 200;

/* The stream time of the picture shown last, or -1 (no video). Not the
 * pipeline's position: that follows the clock, which runs on while the
 * subtitle overlay holds the video back. */
static gint64 jnm_media_shown_position(JnmDecodingPlayer *player)
{
  GstSample *sample = nullptr;
  g_object_get(player->playbin, "sample", &sample, nullptr);
  if (sample == nullptr)
    return -1;
  gint64 position = -1;
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  const GstSegment *segment = gst_sample_get_segment(sample);
  if (buffer != nullptr && segment != nullptr && segment->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buffer)) {
    guint64 time = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (time != GST_CLOCK_TIME_NONE)
      position = static_cast<gint64>(time);
  }
  gst_sample_unref(sample);
  return position;
}

/* A re-read is made only on a pipeline at rest, with no control under way
 * or waiting: a flushing seek made while the last one (a re-read of an
 * earlier switch, a user's seek) is still prerolling can leave a streaming
 * thread waiting in a sink's preroll with the stream lock that the new
 * flush needs, and the player hangs, close() with it. */
static bool jnm_media_reread_now(JnmDecodingPlayer *player)
{
  return jnm_decodingplayer_queue_idle(player) && jnm_decodingplayer_queue_settled(player->playbin);
}

/* A seek, stop or rate change made after the switch ends the tries: its own
 * flush reads the media again, and a re-read made on top of it would take the
 * user's seek back. */
static gboolean jnm_media_reread(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  JnmPlayerMedia *m = jnm_media(player);
  if (jnm_decodingplayer_is_released(player) || jnm_decodingplayer_queue_seeks(player) != m->rereadAfter) {
    m->rereadTries = 0;
    return G_SOURCE_REMOVE;
  }
  if (!jnm_media_reread_now(player))
    return G_SOURCE_CONTINUE;
  if (jnm_decodingplayer_control_reread(player, jnm_media_shown_position(player)) || --m->rereadTries <= 0) {
    m->rereadTries = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

/* Subtitle streams are sparse and read ahead: the lines of a newly selected
 * track up to where the demuxer has read, and its end of stream if it had
 * one, went to the inactive input of playbin's selector and are gone.
 * Without them the new track shows nothing for a while and, selected after
 * its end, holds back the end of the whole media for good. Reading the media
 * again from the current position brings both. */
static void jnm_media_reread_subtitles(JnmDecodingPlayer *player)
{
  JnmPlayerMedia *m = jnm_media(player);
  if (jnm_media_reread_now(player) && jnm_decodingplayer_control_reread(player, jnm_media_shown_position(player)))
    return;
  bool running = m->rereadTries > 0;
  m->rereadTries = jnmRereadTries;
  m->rereadAfter = jnm_decodingplayer_queue_seeks(player);
  if (running)
    return;
  GSource *source = g_timeout_source_new(jnmRereadIntervalMs);
  g_source_set_callback(source, jnm_media_reread, player, nullptr);
  g_source_attach(source, player->context);
  g_source_unref(source);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(selectTrack)(JNIEnv *env, jclass, jobject handle, jint type, jint index)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr || type < 0 || type > 2 || index < 0)
    return;
  jnm_decodingplayer_control(player, [type, index](JnmDecodingPlayer *p) {
    /* playbin switches the stream itself, without a flushing seek. */
    static const char *const properties[] = {"current-video", "current-audio", "current-text"};
    gint before = -1;
    g_object_get(p->playbin, properties[type], &before, nullptr);
    g_object_set(p->playbin, properties[type], index, nullptr);
    if (type == JNM_TRACK_SUBTITLE) {
      jnm_media_set_text_flag(p->playbin);
      g_atomic_int_set(&jnm_media(p)->subtitlesShown, 1);
      jnm_media_apply_subtitles(p);
      if (before != index)
        jnm_media_reread_subtitles(p);
    }
    jnm_media_tracks_may_have_changed(p);
  });
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setSubtitlesEnabled)(JNIEnv *env, jclass, jobject handle,
                                                               jboolean enabled)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  bool on = enabled == JNI_TRUE;
  jnm_decodingplayer_control(player, [on](JnmDecodingPlayer *p) {
    g_atomic_int_set(&jnm_media(p)->subtitlesShown, on ? 1 : 0);
    jnm_media_apply_subtitles(p);
    jnm_media_tracks_may_have_changed(p);
  });
}

/* Before open: playbin reads "suburi" when it builds the pipeline. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setSubtitleUri)(JNIEnv *env, jclass, jobject handle, jstring uri)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return;
  gchar *copy = uri != nullptr ? jnm_bridge_utf8_from_jstring(env, uri) : nullptr;
  if (uri != nullptr && copy == nullptr)
    return;  /* exception pending */
  JnmPlayerMedia *m = jnm_media(player);
  g_mutex_lock(&m->lock);
  g_free(m->subtitleUri);
  m->subtitleUri = g_strdup(copy);
  g_mutex_unlock(&m->lock);
  g_object_set(player->playbin, "suburi", copy, nullptr);
  g_free(copy);
}

/* ---- looping and the next URI ---- */

bool jnm_decodingplayer_media_looping(JnmDecodingPlayer *player)
{
  JnmPlayerMedia *m = jnm_media(player);
  if (m == nullptr)
    return false;
  g_mutex_lock(&m->lock);
  bool looping = m->looping;
  g_mutex_unlock(&m->lock);
  return looping;
}

/* Looping is made of segment seeks: the demuxer ends each pass with a
 * SEGMENT_DONE instead of an end of stream, and a seek to the start that
 * does not flush lets the next pass follow the last sample and frame of
 * this one without a gap, through the same decoders. (Handing playbin the
 * same URI again at about-to-finish stalls for good on media with both
 * sound and picture.) Turned on while the media plays, the pass under way
 * ends in its end of stream, and a flushing segment seek to the start
 * begins the first such pass. */
JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setLooping)(JNIEnv *env, jclass, jobject handle, jboolean looping)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->media == nullptr)
    return;
  JnmPlayerMedia *m = jnm_media(player);
  g_mutex_lock(&m->lock);
  m->looping = looping == JNI_TRUE;
  g_mutex_unlock(&m->lock);
}

void jnm_decodingplayer_media_flushed(JnmDecodingPlayer *player)
{
  if (player->media != nullptr)
    g_atomic_int_inc(&jnm_media(player)->flushes);
}

/* The next pass is sought from the streaming thread that posts the
 * SEGMENT_DONE (the demuxer's), right there, in the pipeline bus's sync
 * handler. From any other thread the seek that does not flush waits for the
 * demuxer to leave its streaming loop, which it cannot while it is blocked
 * pushing into a full queue of a paused pipeline; and the seek holds the
 * pipeline's state lock meanwhile, so no state change could unpause it. On
 * its own thread the demuxer is not waited for. */
static GstBusSyncReply jnm_media_on_sync_message(GstBus *, GstMessage *message, gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_SEGMENT_DONE || jnm_decodingplayer_is_released(player) ||
      GST_MESSAGE_SRC(message) != GST_OBJECT(player->playbin))
    return GST_BUS_PASS;
  gdouble rate = jnm_decodingplayer_control_current_rate(player);
  /* A flushing seek can still be returning (it holds the state lock) when
   * the demuxer has read a short clip through already: it is waited for, a
   * little. One that is waiting for this very thread to leave its streaming
   * loop (a new seek, which makes this pass stale) is not; nor does a pass
   * follow a flushing seek made meanwhile. */
  gint flushes = g_atomic_int_get(&jnm_media(player)->flushes);
  GRecMutex *stateLock = GST_STATE_GET_LOCK(player->playbin);
  bool locked = false;
  for (int waited = 0; !(locked = g_rec_mutex_trylock(stateLock)) && waited < 500; waited++)
    g_usleep(1000);
  if (!locked)
    return GST_BUS_PASS;
  if (g_atomic_int_get(&jnm_media(player)->flushes) == flushes &&
      GST_STATE_TARGET(player->playbin) >= GST_STATE_PAUSED) {
    if (jnm_decodingplayer_media_looping(player)) {
      jnm_decodingplayer_control_loop_again(player, true);
    } else {
      /* Looping was turned off: a seek that only drops the segment flag
       * ends this pass in an end of stream, as a media without looping
       * ends. (An end of stream cannot be sent instead: a downstream event
       * sent to the pipeline goes to its source, which a demuxer reading in
       * pull mode never reads again.) */
      gst_element_seek(player->playbin, rate, GST_FORMAT_TIME, GST_SEEK_FLAG_NONE, GST_SEEK_TYPE_NONE, -1,
                       GST_SEEK_TYPE_NONE, -1);
    }
  }
  g_rec_mutex_unlock(stateLock);
  return GST_BUS_PASS;
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setNext)(JNIEnv *env, jclass, jobject handle, jstring uri)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->media == nullptr)
    return;
  gchar *copy = uri != nullptr ? jnm_bridge_utf8_from_jstring(env, uri) : nullptr;
  if (uri != nullptr && copy == nullptr)
    return;  /* exception pending */
  JnmPlayerMedia *m = jnm_media(player);
  g_mutex_lock(&m->lock);
  g_free(m->nextUri);
  m->nextUri = copy;
  g_mutex_unlock(&m->lock);
}

/* What follows the current media: the same again when looping (never
 * gapless: looping is made of segment seeks), else the queued next URI,
 * which then becomes current. Returns the URI and its subtitle file (free
 * both), or nullptr when the media just ends. */
static gchar *jnm_media_take_following(JnmDecodingPlayer *player, gchar **subtitleUri, bool *isNext,
                                       bool gapless)
{
  JnmPlayerMedia *m = jnm_media(player);
  gchar *uri = nullptr;
  *subtitleUri = nullptr;
  *isNext = false;
  g_mutex_lock(&m->lock);
  if (m->looping && !gapless) {
    uri = g_strdup(m->currentUri != nullptr ? m->currentUri : player->uri);
    *subtitleUri = g_strdup(m->subtitleUri);
  } else if (m->nextUri != nullptr && !m->looping) {
    uri = m->nextUri;
    m->nextUri = nullptr;
    g_free(m->currentUri);
    m->currentUri = g_strdup(uri);
    g_free(m->subtitleUri);
    m->subtitleUri = nullptr;
    g_free(m->switchingUri);
    m->switchingUri = g_strdup(uri);
    *isNext = true;
  }
  g_mutex_unlock(&m->lock);
  return uri;
}

/* The gapless switch and the pipeline's state changes.
 *
 * playbin asks for the next media from its source's "drained" handler, and
 * once about-to-finish has returned it builds the next source there: it adds
 * a new uridecodebin to itself first and gives it the URI after. A state
 * change of the pipeline in that moment (its own move on to PLAYING once it
 * has prerolled, which a clip short enough to be read whole before that
 * meets every time; a pause or play made meanwhile) sets that source going
 * with no URI, and the switch fails with "No URI specified to play from".
 *
 * So a switch is made only while this streaming thread holds the pipeline's
 * state lock, from about-to-finish until playbin's "drained" handler has
 * built the source; every state change waits for it meanwhile. Where a state
 * change holds the lock already, no URI is handed over: the media ends and
 * the end-of-stream handler starts the following one. The lock is only
 * tried, never waited for: a state change going down to READY waits for
 * this very thread to leave its streaming loop.
 *
 * Both ends of the bracket are this module's own handlers on the source's
 * "drained" signal, one before playbin's and one after it, so the lock is
 * taken only where it is sure to be released. */
struct JnmMediaDrain {
  GstElement *source = nullptr;  /* the uridecodebin whose "drained" runs */
  GstElement *heldLock = nullptr;  /* the pipeline whose state lock is held */
};
static thread_local JnmMediaDrain jnmMediaDrain;

static void jnm_media_on_drain_begin(GstElement *source, gpointer)
{
  jnmMediaDrain.source = source;
}

static void jnm_media_on_drain_end(GstElement *source, gpointer)
{
  if (jnmMediaDrain.source != source)
    return;
  jnmMediaDrain.source = nullptr;
  if (jnmMediaDrain.heldLock != nullptr) {
    g_rec_mutex_unlock(GST_STATE_GET_LOCK(jnmMediaDrain.heldLock));
    jnmMediaDrain.heldLock = nullptr;
  }
}

/* A child added to playbin (on the thread adding it, before playbin connects
 * its own handlers): a source gets the bracket's handlers, once. */
static void jnm_media_on_element_added(GstBin *, GstElement *element, gpointer)
{
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory == nullptr ||
      g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "uridecodebin") != 0)
    return;
  static const char *const mark = "jnm-drain-bracket";
  if (g_object_get_data(G_OBJECT(element), mark) != nullptr)
    return;  /* a source playbin reuses */
  g_object_set_data(G_OBJECT(element), mark, GINT_TO_POINTER(1));
  g_signal_connect(element, "drained", G_CALLBACK(jnm_media_on_drain_begin), nullptr);
  g_signal_connect_after(element, "drained", G_CALLBACK(jnm_media_on_drain_end), nullptr);
}

/* On a streaming thread, when playbin has all the current media's data:
 * setting "uri" here queues what plays next without a gap. */
static void jnm_media_on_about_to_finish(GstElement *playbin, gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  if (jnm_decodingplayer_is_released(player))
    return;
  if (jnmMediaDrain.source == nullptr || jnmMediaDrain.heldLock != nullptr)
    return;  /* not inside a bracket: left to the end of stream */
  /* playbin's gapless switch stalls for good on media with both sound and
   * picture (frames stop at the first media's end, position queries hang):
   * such media goes on through the end of stream instead, after a short
   * gap. */
  gint videos = 0, audios = 0;
  g_object_get(playbin, "n-video", &videos, "n-audio", &audios, nullptr);
  if (videos > 0 && audios > 0)
    return;
  if (!g_rec_mutex_trylock(GST_STATE_GET_LOCK(playbin)))
    return;  /* a state change is under way: left to the end of stream */
  gchar *subtitleUri = nullptr;
  bool isNext = false;
  gchar *uri = jnm_media_take_following(player, &subtitleUri, &isNext, true);
  if (uri != nullptr) {
    g_object_set(playbin, "uri", uri, "suburi", subtitleUri, nullptr);
    jnmMediaDrain.heldLock = playbin;  /* released once the source is built */
  } else {
    g_rec_mutex_unlock(GST_STATE_GET_LOCK(playbin));
  }
  g_free(uri);
  g_free(subtitleUri);
}

bool jnm_decodingplayer_media_on_eos(JnmDecodingPlayer *player)
{
  if (player->media == nullptr)
    return false;
  gchar *subtitleUri = nullptr;
  bool isNext = false;
  gchar *uri = jnm_media_take_following(player, &subtitleUri, &isNext, false);
  if (uri == nullptr)
    return false;
  /* The end came without a gapless switch (looping or a next URI set after
   * playbin had asked for one): start the media anew, in the state the user
   * wants. */
  GstState target = GST_STATE_TARGET(player->playbin) == GST_STATE_PLAYING ? GST_STATE_PLAYING : GST_STATE_PAUSED;
  if (isNext) {
    JnmPlayerMedia *m = jnm_media(player);
    g_atomic_int_set(&m->prerolled, 0);
    g_atomic_int_set(&m->dataFlows, 0);
    gst_element_set_state(player->playbin, GST_STATE_READY);
    g_object_set(player->playbin, "uri", uri, "suburi", subtitleUri, nullptr);
    gst_element_set_state(player->playbin, target);
  } else {
    /* Looping, and the pass ended without a segment seek (one that started
     * before looping was turned on took the end of stream): from the start,
     * in segment passes from now on. */
    if (!jnm_decodingplayer_control_reread(player, 0))
      gst_element_seek_simple(player->playbin, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
  }
  jnm_decodingplayer_queue_wait_settled(player);
  g_free(uri);
  g_free(subtitleUri);
  return true;
}

/* The seed of a new media's tags: its streams' tags as playbin has them
 * (tag messages that came before its stream started are gone with the old
 * media's). */
static GstTagList *jnm_media_stream_tags(JnmDecodingPlayer *player)
{
  GstTagList *all = gst_tag_list_new_empty();
  if (!g_mutex_trylock(&jnm_media(player)->queryLock))
    return all;  /* going down (see jnm_media_tracks) */
  gint counts[3] = {0, 0, 0};
  g_object_get(player->playbin, "n-video", &counts[0], "n-audio", &counts[1], "n-text", &counts[2], nullptr);
  for (int type = 0; type < 3; type++) {
    for (gint i = 0; i < counts[type]; i++) {
      GstTagList *tags = nullptr;
      g_signal_emit_by_name(player->playbin, jnmTrackTagSignals[type], i, &tags);
      if (tags != nullptr) {
        gst_tag_list_insert(all, tags, GST_TAG_MERGE_KEEP);
        gst_tag_list_unref(tags);
      }
    }
  }
  g_mutex_unlock(&jnm_media(player)->queryLock);
  return all;
}

void jnm_decodingplayer_media_on_stream_start(JnmDecodingPlayer *player, GstMessage *)
{
  JnmPlayerMedia *m = jnm_media(player);
  g_mutex_lock(&m->lock);
  gchar *uri = m->switchingUri;
  m->switchingUri = nullptr;
  g_mutex_unlock(&m->lock);
  if (uri == nullptr)
    return;
  GstTagList *seed = jnm_media_stream_tags(player);
  g_mutex_lock(&m->lock);
  if (m->tags != nullptr)
    gst_tag_list_unref(m->tags);
  m->tags = seed;
  g_mutex_unlock(&m->lock);
  jnm_decodingplayer_call(player, "mediaChanged", "(Ljava/lang/String;)V",
                          [uri](JNIEnv *env, jobject target, jmethodID method) {
                            JnmLocalRef string(env, jnm_bridge_jstring_from_utf8(env, uri));
                            if (!string) {
                              jnm_bridge_clear_exception(env);
                              return;
                            }
                            env->CallVoidMethod(target, method, string.get());
                          });
  g_free(uri);
  jnm_media_schedule(player, &m->tagsPending, jnm_media_fire_metadata, JNM_MEDIA_TAGS_GATHER_MS);
  jnm_media_report_tracks(player);
}

/* ---- buffering ---- */

void jnm_decodingplayer_media_on_buffering(JnmDecodingPlayer *player, GstMessage *message)
{
  gint percent = 100;
  gst_message_parse_buffering(message, &percent);
  JnmPlayerMedia *m = jnm_media(player);
  bool pause = false, play = false;
  g_mutex_lock(&m->lock);
  /* Held paused while the buffer fills, when the user wants it playing;
   * playing again, by itself, once it is full. Not after a failure: the
   * buffer then reads full because the source has ended its stream (a lost
   * connection), there is nothing to play on to, and a state change made
   * then, while playbin's outputs may still be starting up, can deadlock
   * with its streaming threads, leaving the pipeline's state lock held for
   * good (and close() waiting on it). The user's next request decides. */
  if (jnm_decodingplayer_control_failed(player)) {
    m->bufferingHeld = FALSE;
  } else if (percent < 100) {
    if (!m->bufferingHeld && GST_STATE_TARGET(player->playbin) == GST_STATE_PLAYING) {
      m->bufferingHeld = TRUE;
      pause = true;
    }
  } else if (m->bufferingHeld) {
    /* A start, pause or stop made while the buffer filled, and not run yet,
     * decides instead: playing on first would undo a pause made in time. */
    m->bufferingHeld = FALSE;
    play = !jnm_decodingplayer_queue_state_queued(player);
  }
  bool report = percent != m->bufferingPercent;
  m->bufferingPercent = percent;
  g_mutex_unlock(&m->lock);
  if (pause)
    gst_element_set_state(player->playbin, GST_STATE_PAUSED);
  if (play)
    gst_element_set_state(player->playbin, GST_STATE_PLAYING);
  if (pause || play)
    jnm_decodingplayer_queue_wait_settled(player);
  if (report) {
    jnm_decodingplayer_call(player, "buffering", "(I)V", [percent](JNIEnv *env, jobject target, jmethodID method) {
      env->CallVoidMethod(target, method, static_cast<jint>(percent));
    });
  }
}

bool jnm_decodingplayer_media_user_state(JnmDecodingPlayer *player, GstState state)
{
  JnmPlayerMedia *m = jnm_media(player);
  if (m == nullptr || player->playbin == nullptr)
    return true;
  bool apply = true;
  g_mutex_lock(&m->lock);
  if (state == GST_STATE_PLAYING && m->bufferingPercent >= 0 && m->bufferingPercent < 100) {
    /* Plays once the buffer is full. */
    m->bufferingHeld = TRUE;
    apply = false;
  } else {
    /* Whatever else the user asks for ends the hold. */
    m->bufferingHeld = FALSE;
  }
  g_mutex_unlock(&m->lock);
  if (!apply && GST_STATE_TARGET(player->playbin) < GST_STATE_PAUSED)
    gst_element_set_state(player->playbin, GST_STATE_PAUSED);  /* it must fill the buffer */
  return apply;
}

/* ---- errors of network streams ---- */

gchar *jnm_decodingplayer_media_error_text(JnmDecodingPlayer *, GstMessage *message, const GError *error,
                                           const gchar *debug)
{
  if (error == nullptr || !g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED) ||
      !GST_IS_ELEMENT(GST_MESSAGE_SRC(message)))
    return nullptr;
  /* A network source whose streaming loop stopped on a read error after it
   * had delivered data: the server closed the connection (and refused to go
   * on from there) or stopped sending. A source that delivered nothing (the
   * server could not be reached, or refused the connection) or that stopped
   * for any other flow reason (downstream could not take its data) keeps
   * GStreamer's text. */
  if (debug == nullptr || strstr(debug, "reason error") == nullptr)
    return nullptr;
  GstElement *source = GST_ELEMENT(GST_MESSAGE_SRC(message));
  const gchar *klass = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(source), GST_ELEMENT_METADATA_KLASS);
  if (klass == nullptr || strstr(klass, "Source") == nullptr || strstr(klass, "Network") == nullptr)
    return nullptr;
  gint64 delivered = 0;
  if (!gst_element_query_position(source, GST_FORMAT_BYTES, &delivered) || delivered <= 0)
    return nullptr;
  gchar *location = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "location") != nullptr)
    g_object_get(source, "location", &location, nullptr);
  gchar *text = g_strdup_printf("Lost the stream from %s: the server closed the connection or stopped sending data",
                                location != nullptr ? location : "the server");
  g_free(location);
  return text;
}

/* ---- lifetime ---- */

void jnm_decodingplayer_media_init(JnmDecodingPlayer *player)
{
  auto *m = new JnmPlayerMedia();
  g_mutex_init(&m->lock);
  g_mutex_init(&m->queryLock);
  player->media = m;
  if (player->playbin == nullptr)
    return;
  /* The handlers hold no reference: release brings playbin to NULL, which
   * ends every streaming thread, before the player can go. */
  g_signal_connect(player->playbin, "about-to-finish", G_CALLBACK(jnm_media_on_about_to_finish), player);
  GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(player->playbin));
  gst_bus_set_sync_handler(bus, jnm_media_on_sync_message, player, nullptr);
  gst_object_unref(bus);
  g_signal_connect(player->playbin, "element-added", G_CALLBACK(jnm_media_on_element_added), nullptr);
  g_signal_connect(player->playbin, "deep-element-added", G_CALLBACK(jnm_media_on_deep_element_added), player);
  for (const char *signal : {"video-changed", "audio-changed", "text-changed"})
    g_signal_connect(player->playbin, signal, G_CALLBACK(jnm_media_on_streams_changed), player);
  for (const char *signal : {"video-tags-changed", "audio-tags-changed", "text-tags-changed"})
    g_signal_connect(player->playbin, signal, G_CALLBACK(jnm_media_on_stream_tags_changed), player);
}

void jnm_decodingplayer_media_finalize(JnmDecodingPlayer *player)
{
  JnmPlayerMedia *m = player->media;
  if (m == nullptr)
    return;
  player->media = nullptr;
  if (m->tags != nullptr)
    gst_tag_list_unref(m->tags);
  g_free(m->nextUri);
  g_free(m->currentUri);
  g_free(m->subtitleUri);
  g_free(m->switchingUri);
  g_mutex_clear(&m->lock);
  g_mutex_clear(&m->queryLock);
  delete m;
}

void jnm_decodingplayer_media_going_down(JnmDecodingPlayer *player, bool down)
{
  if (player->media == nullptr)
    return;
  JnmPlayerMedia *m = jnm_media(player);
  if (down) {
    g_mutex_lock(&m->queryLock);
    g_mutex_lock(&m->lock);
    m->tracksKnown.clear();
    g_mutex_unlock(&m->lock);
  } else {
    g_mutex_unlock(&m->queryLock);
  }
}

void jnm_decodingplayer_media_data_flows(JnmDecodingPlayer *player)
{
  if (player->media != nullptr && !g_atomic_int_get(&jnm_media(player)->dataFlows))
    g_atomic_int_set(&jnm_media(player)->dataFlows, 1);
}
