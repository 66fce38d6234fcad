/* The network watchdog: a network stream that stops making progress fails,
 * once, with a network error that names the host and what happened, after
 * the player's network timeout (15 s unless set). Left alone, souphttpsrc
 * never gives up on a server that keeps sending a byte now and then, and on
 * one that stalls after its headers only after four of its own timeouts.
 *
 * Progress is what a user would see move: while the player waits for the
 * network (a preroll or state change still on its way, or a buffer that is
 * not full), a few kilobytes more from the source, or the buffer filling up.
 * A player that waits for nothing (playing from a full buffer, paused by the
 * user with the buffer full, at the end) is never failed.
 *
 * Runs as a timeout source on the player's own context, so its checks and
 * the error it posts are handled on the loop thread like every bus message;
 * the source's bytes are counted by a pad probe on its streaming thread.
 *
 * RTSP needs more than that. It has no buffer that could say it is
 * waiting: while it plays it waits for the network, and a server that stops
 * sending but keeps its connection (rtspsrc would wait for it for ever over
 * TCP) fails after the timeout like any stall. rtspsrc says that its server went away only in
 * a warning ("The server closed the connection"): over TCP an end of stream
 * follows, which would pass for the end of the media; over UDP an error
 * that speaks of opening a resource. That warning turns into one error that
 * says the stream was lost, and the end after it is dropped. A seek in
 * rtspsrc works only while it plays: made paused (or before the first
 * PLAY) it leaves the pipeline waiting for a preroll that never comes, and
 * a live stream "seeks" by starting again at 0; such seeks are refused.
 *
 * rtspsrc's jitter buffer can also keep a stream's end to itself: after a
 * seek over TCP, now and then the video stream's last packets come out and
 * its end does not, while the audio's end has reached its sink, so the
 * player would sit at the end until the watchdog failed it. Each of
 * rtspsrc's pads is watched for buffers and its end, and its session
 * manager for the server's word that it sent everything: once one stream
 * has ended or the server is done, and every other stream has brought
 * nothing for rtspsrc's latency and a second more while the pipeline
 * plays, those get their end from here.
 *
 * The fragments of adaptive streams (HLS, DASH) fail with GStreamer's
 * "Internal data stream error" when their server goes away; the error says
 * so instead. */
#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jnm_decodingplayer.h"
#include "jnm_decodingplayer_errors.h"

GST_DEBUG_CATEGORY_STATIC(jnm_network_debug);
#define GST_CAT_DEFAULT jnm_network_debug

namespace {

constexpr gint64 JNM_NETWORK_DEFAULT_TIMEOUT_MS = 15000;
/* How often the watchdog looks; a stall is noticed this much after the
 * timeout at worst. */
constexpr guint JNM_NETWORK_TICK_MS = 100;
/* Less than this from the source in a whole timeout is not progress: a
 * server that trickles a byte at a time would otherwise keep a player
 * opening for ever. */
constexpr gint64 JNM_NETWORK_MIN_PROGRESS_BYTES = 4096;
/* How long an RTSP stream may bring nothing, beyond rtspsrc's latency,
 * while another one has ended (or the server has said it sent everything)
 * and the pipeline plays, before its end is given to it. Within the latency
 * the jitter buffer may hold everything back while it fills. */
constexpr gint64 JNM_RTSP_END_STALL_US = 1000 * 1000;

/* One of rtspsrc's streams, as its pad's probe sees it. */
struct JnmRtspStream {
  GWeakRef pad; /* the pad keeps this alive, not the other way round */
  std::atomic<bool> ended{false};
  std::atomic<gint64> lastData{0}; /* 0: nothing yet since the start or a seek */
  /* Shared by the source's streams: its session manager has word that the
   * server sent all it had (a BYE, or the stream's stop time reached). */
  std::shared_ptr<std::atomic<bool>> serverDone;
  explicit JnmRtspStream(GstPad *p) { g_weak_ref_init(&pad, p); }
  ~JnmRtspStream() { g_weak_ref_clear(&pad); }
  JnmRtspStream(const JnmRtspStream &) = delete;
  JnmRtspStream &operator=(const JnmRtspStream &) = delete;
};

struct JnmNetwork {
  JnmDecodingPlayer *player = nullptr;
  GMutex lock;
  /* Guarded by `lock`. */
  gint64 timeoutMs = JNM_NETWORK_DEFAULT_TIMEOUT_MS;
  GstElement *source = nullptr;  /* the current network source, or null */
  std::string where;             /* its host:port */
  bool rearm = false;            /* a new source: start measuring again */
  GWeakRef buffer;               /* the queue2 that buffers the stream, if any */
  /* An adaptive stream (HLS, DASH...) downloads its fragments with sources
   * of its own, which this does not see: its bytes would look like a stall. */
  std::atomic<bool> adaptive{false};
  /* The source is rtspsrc. */
  std::atomic<bool> rtsp{false};
  /* Its server went away: the error said so, an end is not the end. */
  std::atomic<bool> lost{false};
  GSource *tick = nullptr;
  /* Guarded by `lock`: the current rtspsrc's streams, and its server's
   * word that it has sent everything. */
  std::vector<std::shared_ptr<JnmRtspStream>> streams;
  std::shared_ptr<std::atomic<bool>> serverDone = std::make_shared<std::atomic<bool>>(false);

  /* The source's streaming thread writes these. */
  std::atomic<gint64> bytes{0};
  std::atomic<bool> tripped{false};

  /* Loop thread only. */
  gint64 markTime = 0;
  gint64 markBytes = 0;
  gint markPercent = -1;
  gint64 playingSince = 0; /* since when the pipeline plays, or 0 */
};

GQuark jnm_network_quark()
{
  static GQuark quark = g_quark_from_static_string("jnm-network-watchdog");
  return quark;
}

JnmNetwork *jnm_network(JnmDecodingPlayer *player)
{
  return static_cast<JnmNetwork *>(g_object_get_qdata(G_OBJECT(player), jnm_network_quark()));
}

void jnm_network_free(gpointer data)
{
  auto *n = static_cast<JnmNetwork *>(data);
  if (n->tick != nullptr) {
    g_source_destroy(n->tick);
    g_source_unref(n->tick);
  }
  if (n->source != nullptr)
    gst_object_unref(n->source);
  g_weak_ref_clear(&n->buffer);
  g_mutex_clear(&n->lock);
  delete n;
}

gsize jnm_network_list_bytes(GstBufferList *list)
{
  gsize total = 0;
  guint count = gst_buffer_list_length(list);
  for (guint i = 0; i < count; i++)
    total += gst_buffer_get_size(gst_buffer_list_get(list, i));
  return total;
}

/* On the source's streaming thread: counts what it delivers, and once the
 * watchdog has failed the stream lets nothing more through, so that a
 * server still trickling cannot bring the failed media to life. */
GstPadProbeReturn jnm_network_count(GstPad *, GstPadProbeInfo *info, gpointer data)
{
  auto *n = static_cast<JnmNetwork *>(data);
  if (n->tripped.load())
    return GST_PAD_PROBE_DROP;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
    n->bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
  else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
    n->bytes += jnm_network_list_bytes(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  return GST_PAD_PROBE_OK;
}

std::string jnm_network_where(GstElement *source, JnmDecodingPlayer *player)
{
  gchar *location = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "location") != nullptr)
    g_object_get(source, "location", &location, nullptr);
  if (location == nullptr && player->uri != nullptr)
    location = g_strdup(player->uri);
  std::string where = location != nullptr ? location : "the server";
  GUri *uri = location != nullptr ? g_uri_parse(location, G_URI_FLAGS_NONE, nullptr) : nullptr;
  g_free(location);
  if (uri != nullptr) {
    const gchar *host = g_uri_get_host(uri);
    if (host != nullptr && *host != '\0') {
      where = strchr(host, ':') != nullptr ? std::string("[") + host + "]" : std::string(host);
      gint port = g_uri_get_port(uri);
      if (port < 0 && g_ascii_strcasecmp(g_uri_get_scheme(uri), "http") == 0)
        port = 80;
      else if (port < 0 && g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0)
        port = 443;
      if (port >= 0)
        where += ":" + std::to_string(port);
    }
    g_uri_unref(uri);
  }
  return where;
}

std::string jnm_network_seconds(gint64 millis)
{
  if (millis % 1000 == 0)
    return std::to_string(millis / 1000) + " s";
  gchar *text = g_strdup_printf("%.1f s", millis / 1000.0);
  std::string s = text;
  g_free(text);
  return s;
}

/* The fill level of the stream's buffer in percent, or -1 when there is no
 * buffer (yet) to ask. */
gint jnm_network_buffer_percent(JnmNetwork *n)
{
  auto *queue = static_cast<GstElement *>(g_weak_ref_get(&n->buffer));
  if (queue == nullptr)
    return -1;
  gint percent = -1;
  GstPad *pad = gst_element_get_static_pad(queue, "src");
  if (pad != nullptr) {
    GstQuery *query = gst_query_new_buffering(GST_FORMAT_PERCENT);
    if (gst_pad_query(pad, query)) {
      gboolean busy = FALSE;
      gst_query_parse_buffering_percent(query, &busy, &percent);
    }
    gst_query_unref(query);
    gst_object_unref(pad);
  }
  gst_object_unref(queue);
  return percent;
}

/* Whether the player is waiting for the network: it wants the media
 * paused or playing, and either the buffer is not full or, before there is
 * a buffer, the pipeline has not got there. A stream that plays as it
 * arrives, with no buffer of its own (RTSP), waits for the network all the
 * time it plays. */
bool jnm_network_waiting(GstElement *playbin, gint percent, bool playsAsItArrives)
{
  GST_OBJECT_LOCK(playbin);
  GstState target = GST_STATE_TARGET(playbin);
  GstState current = GST_STATE(playbin);
  GstState pending = GST_STATE_PENDING(playbin);
  GST_OBJECT_UNLOCK(playbin);
  if (target < GST_STATE_PAUSED)
    return false;
  if (playsAsItArrives && target == GST_STATE_PLAYING && current == GST_STATE_PLAYING)
    return true;
  if (percent >= 0)
    return percent < 100;
  return pending != GST_STATE_VOID_PENDING;
}

void jnm_network_trip(JnmNetwork *n, GstElement *source, const std::string &where, gint64 timeoutMs, gint64 received)
{
  n->tripped.store(true);
  std::string what = received <= 0
                         ? "No data for " + jnm_network_seconds(timeoutMs)
                         : "Too little data (" + std::to_string(received) + " bytes in " +
                               jnm_network_seconds(timeoutMs) + ")";
  std::string text = what + ": " + where;
  GError *error = g_error_new_literal(jnm_decodingplayer_network_error_quark(), JNM_NETWORK_ERROR_STALLED,
                                      text.c_str());
  gchar *debug = g_strdup_printf("the stream made no progress for %" G_GINT64_FORMAT " ms (network timeout)",
                                 timeoutMs);
  gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, debug));
  g_error_free(error);
  g_free(debug);
}

/* On an rtspsrc pad's streaming thread (and, for flushes, the seeking
 * thread): notes when the stream last brought something and whether it has
 * ended. A flush or a new stream starts it again. */
GstPadProbeReturn jnm_network_rtsp_stream_probe(GstPad *, GstPadProbeInfo *info, gpointer data)
{
  auto *stream = static_cast<JnmRtspStream *>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
    stream->lastData.store(g_get_monotonic_time());
    return GST_PAD_PROBE_OK;
  }
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr)
    return GST_PAD_PROBE_OK;
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_EOS:
    stream->ended.store(true);
    break;
  case GST_EVENT_FLUSH_STOP:
  case GST_EVENT_STREAM_START:
    /* A seek: the server sends from the new position on, and nothing
     * comes out of the jitter buffer for its latency. */
    stream->ended.store(false);
    stream->serverDone->store(false);
    stream->lastData.store(0);
    break;
  default:
    break;
  }
  return GST_PAD_PROBE_OK;
}

void jnm_network_rtsp_stream_unref(gpointer data)
{
  delete static_cast<std::shared_ptr<JnmRtspStream> *>(data);
}

void jnm_network_rtsp_watch_stream(JnmNetwork *n, GstPad *pad)
{
  auto stream = std::make_shared<JnmRtspStream>(pad);
  g_mutex_lock(&n->lock);
  stream->serverDone = n->serverDone;
  n->streams.push_back(stream);
  g_mutex_unlock(&n->lock);
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                 GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                 GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                    jnm_network_rtsp_stream_probe, stream.get(), nullptr);
  /* The probe's data lives as long as the pad: the vector may drop it
   * first, on the next item's source. */
  g_object_set_data_full(G_OBJECT(pad), "jnm-rtsp-stream", new std::shared_ptr<JnmRtspStream>(stream),
                         jnm_network_rtsp_stream_unref);
}

/* rtpbin's on-bye-ssrc and on-npt-stop, on its threads; `data` is the
 * connection's own reference to the flag. */
void jnm_network_rtsp_server_done(GstElement *, guint, guint, gpointer data)
{
  (*static_cast<std::shared_ptr<std::atomic<bool>> *>(data))->store(true);
}

void jnm_network_rtsp_flag_unref(gpointer data, GClosure *)
{
  delete static_cast<std::shared_ptr<std::atomic<bool>> *>(data);
}

/* rtspsrc's new-manager: its rtpbin, made when the session is set up. */
void jnm_network_rtsp_new_manager(GstElement *, GstElement *manager, gpointer data)
{
  auto *n = static_cast<JnmNetwork *>(data);
  g_mutex_lock(&n->lock);
  std::shared_ptr<std::atomic<bool>> flag = n->serverDone;
  g_mutex_unlock(&n->lock);
  for (const char *signal : {"on-bye-ssrc", "on-npt-stop"}) {
    if (g_signal_lookup(signal, G_OBJECT_TYPE(manager)) == 0)
      continue;
    g_signal_connect_data(manager, signal, G_CALLBACK(jnm_network_rtsp_server_done),
                          new std::shared_ptr<std::atomic<bool>>(flag), jnm_network_rtsp_flag_unref,
                          static_cast<GConnectFlags>(0));
  }
}

/* On a thread of GStreamer's pool: the end goes in where the stalled
 * stream leaves rtspsrc, as if it had come out of it. */
void jnm_network_rtsp_send_end(GstElement *, gpointer data)
{
  GstPad *peer = gst_pad_get_peer(GST_PAD(data));
  GST_INFO_OBJECT(data, "the stream's end stayed in rtspsrc: sending it on");
  if (peer != nullptr) {
    gst_pad_send_event(peer, gst_event_new_eos());
    gst_object_unref(peer);
  }
}

/* On the loop thread, from the watchdog's tick. */
void jnm_network_rtsp_check_end(JnmNetwork *n, GstElement *playbin, GstElement *source, gint64 now)
{
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(playbin, &current, &pending, 0);
  if (current != GST_STATE_PLAYING || pending != GST_STATE_VOID_PENDING) {
    n->playingSince = 0;
    return;
  }
  if (n->playingSince == 0)
    n->playingSince = now;
  g_mutex_lock(&n->lock);
  std::vector<std::shared_ptr<JnmRtspStream>> streams = n->streams;
  bool serverDone = n->serverDone->load();
  g_mutex_unlock(&n->lock);
  bool anyEnded = serverDone;
  guint latencyMs = 2000;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "latency") != nullptr)
    g_object_get(source, "latency", &latencyMs, nullptr);
  gint64 stallUs = JNM_RTSP_END_STALL_US + static_cast<gint64>(latencyMs) * 1000;
  std::vector<std::shared_ptr<JnmRtspStream>> stalled;
  for (const auto &stream : streams) {
    if (stream->ended.load()) {
      anyEnded = true;
      continue;
    }
    /* A stream that has brought nothing since its start or the last seek
     * is still within its jitter buffer's latency, not stalled. */
    gint64 last = stream->lastData.load();
    if (last == 0 || now - MAX(last, n->playingSince) < stallUs)
      return;
    stalled.push_back(stream);
  }
  if (!anyEnded || stalled.empty())
    return;
  for (const auto &stream : stalled) {
    stream->ended.store(true);
    auto *pad = static_cast<GstPad *>(g_weak_ref_get(&stream->pad));
    if (pad != nullptr)
      gst_element_call_async(source, jnm_network_rtsp_send_end, pad, gst_object_unref);
  }
}

gboolean jnm_network_tick(gpointer data)
{
  auto *n = static_cast<JnmNetwork *>(data);
  JnmDecodingPlayer *player = n->player;
  /* Release marks the player under its lock before it drops playbin. */
  g_mutex_lock(&player->lock);
  GstElement *playbin = !player->released && player->playbin != nullptr
                            ? GST_ELEMENT(gst_object_ref(player->playbin))
                            : nullptr;
  g_mutex_unlock(&player->lock);
  if (playbin == nullptr)
    return G_SOURCE_CONTINUE;
  g_mutex_lock(&n->lock);
  gint64 timeoutMs = n->timeoutMs;
  GstElement *source = n->source != nullptr ? GST_ELEMENT(gst_object_ref(n->source)) : nullptr;
  std::string where = n->where;
  bool rearm = n->rearm;
  n->rearm = false;
  g_mutex_unlock(&n->lock);

  gint64 now = g_get_monotonic_time();
  gint64 bytes = n->bytes.load();
  if (source == nullptr || n->tripped.load() || n->adaptive.load()) {
    if (source != nullptr)
      gst_object_unref(source);
    gst_object_unref(playbin);
    return G_SOURCE_CONTINUE;
  }
  gint percent = jnm_network_buffer_percent(n);
  bool waiting = timeoutMs > 0 && jnm_network_waiting(playbin, percent, n->rtsp.load());
  /* RTSP's packets are the media itself, each one progress, however small
   * the stream's bit rate. */
  gint64 minBytes = n->rtsp.load() ? 1 : JNM_NETWORK_MIN_PROGRESS_BYTES;
  bool progress = rearm || !waiting || bytes - n->markBytes >= minBytes ||
                  (percent >= 0 && percent > n->markPercent);
  if (progress) {
    n->markTime = now;
    n->markBytes = bytes;
    n->markPercent = percent;
  } else if (now - n->markTime >= timeoutMs * 1000) {
    jnm_network_trip(n, source, where, timeoutMs, bytes - n->markBytes);
  }
  if (n->rtsp.load() && !n->lost.load() && !n->tripped.load())
    jnm_network_rtsp_check_end(n, playbin, source, now);
  gst_object_unref(source);
  gst_object_unref(playbin);
  return G_SOURCE_CONTINUE;
}

void jnm_network_watch_pad(GstElement *, GstPad *pad, gpointer data)
{
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
    return;
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    jnm_network_count, data, nullptr);
}

void jnm_network_watch_rtsp_pad(GstElement *source, GstPad *pad, gpointer data)
{
  jnm_network_watch_pad(source, pad, data);
  if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
    jnm_network_rtsp_watch_stream(static_cast<JnmNetwork *>(data), pad);
}

/* playbin's source-setup, on whatever thread brings the pipeline up: a new
 * source for the media (the first, or the next item's). */
void jnm_network_source_setup(GstElement *, GstElement *source, gpointer data)
{
  auto *n = static_cast<JnmNetwork *>(data);
  const gchar *klass = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(source), GST_ELEMENT_METADATA_KLASS);
  bool network = klass != nullptr && strstr(klass, "Source") != nullptr && strstr(klass, "Network") != nullptr;

  g_mutex_lock(&n->lock);
  if (n->source != nullptr)
    gst_object_unref(n->source);
  n->source = network ? GST_ELEMENT(gst_object_ref(source)) : nullptr;
  n->where = network ? jnm_network_where(source, n->player) : std::string();
  n->rearm = true;
  n->streams.clear();
  n->serverDone = std::make_shared<std::atomic<bool>>(false);
  n->bytes.store(0);
  n->tripped.store(false);
  n->adaptive.store(false);
  n->lost.store(false);
  GstElementFactory *factory = gst_element_get_factory(source);
  n->rtsp.store(network && factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "rtspsrc") == 0);
  gint64 timeoutMs = n->timeoutMs;
  if (network && n->tick == nullptr) {
    n->tick = g_timeout_source_new(JNM_NETWORK_TICK_MS);
    g_source_set_callback(n->tick, jnm_network_tick, n, nullptr);
    g_source_attach(n->tick, n->player->context);
  }
  g_mutex_unlock(&n->lock);
  if (!network)
    return;

  /* The source's own I/O timeout must not beat the watchdog to it: its
   * error says only "Internal data stream error", and after its retries. */
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "timeout");
  if (spec != nullptr && spec->value_type == G_TYPE_UINT && timeoutMs > 0) {
    guint seconds = static_cast<guint>((timeoutMs + 999) / 1000 + 5);
    guint current = 0;
    g_object_get(source, "timeout", &current, nullptr);
    if (current != 0 && current < seconds)
      g_object_set(source, "timeout", seconds, nullptr);
  }
  GstPad *pad = gst_element_get_static_pad(source, "src");
  if (pad != nullptr) {
    jnm_network_watch_pad(source, pad, n);
    gst_object_unref(pad);
  }
  /* rtspsrc has a pad per stream of the session, made once it is set up. */
  if (n->rtsp.load()) {
    g_signal_connect(source, "pad-added", G_CALLBACK(jnm_network_watch_rtsp_pad), n);
    g_signal_connect(source, "new-manager", G_CALLBACK(jnm_network_rtsp_new_manager), n);
  }
}

/* Remembers the queue2 that buffers a network stream (uridecodebin makes it
 * once the stream's type is known). */
void jnm_network_element_added(GstBin *, GstBin *, GstElement *element, gpointer data)
{
  auto *n = static_cast<JnmNetwork *>(data);
  GstElementFactory *factory = gst_element_get_factory(element);
  if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "queue2") == 0)
    g_weak_ref_set(&n->buffer, element);
  const gchar *klass = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(element), GST_ELEMENT_METADATA_KLASS);
  if (klass != nullptr && strstr(klass, "Demuxer") != nullptr && strstr(klass, "Adaptive") != nullptr)
    n->adaptive.store(true);
}

}  // namespace

GQuark jnm_decodingplayer_network_error_quark(void)
{
  static GQuark quark = g_quark_from_static_string("jnm-network-error");
  return quark;
}

void jnm_decodingplayer_network_init(JnmDecodingPlayer *player)
{
  if (jnm_network_debug == nullptr)
    GST_DEBUG_CATEGORY_INIT(jnm_network_debug, "jnmnetwork", 0, "network streams");
  auto *n = new JnmNetwork();
  n->player = player;
  g_mutex_init(&n->lock);
  g_weak_ref_init(&n->buffer, nullptr);
  g_object_set_qdata_full(G_OBJECT(player), jnm_network_quark(), n, jnm_network_free);
  if (player->playbin == nullptr)
    return;
  /* No references held: release brings playbin to NULL, which ends the
   * streaming threads, before the player (and this) can go. */
  g_signal_connect(player->playbin, "source-setup", G_CALLBACK(jnm_network_source_setup), n);
  g_signal_connect(player->playbin, "deep-element-added", G_CALLBACK(jnm_network_element_added), n);
}

/* ---- RTSP and adaptive streams ---- */

namespace {

/* Whether `object` is `ancestor` or inside it. */
bool jnm_network_within(GstObject *object, GstObject *ancestor)
{
  return ancestor != nullptr && object != nullptr && (object == ancestor || gst_object_has_as_ancestor(object, ancestor));
}

/* The current source when it is rtspsrc (a new reference), else null. */
GstElement *jnm_network_rtsp_source(JnmNetwork *n)
{
  if (n == nullptr || !n->rtsp.load())
    return nullptr;
  g_mutex_lock(&n->lock);
  GstElement *source = n->source != nullptr ? GST_ELEMENT(gst_object_ref(n->source)) : nullptr;
  g_mutex_unlock(&n->lock);
  return source;
}

gchar *jnm_network_lost_text(const gchar *where)
{
  return g_strdup_printf("Lost the stream from %s: the server closed the connection or stopped sending data",
                         where != nullptr ? where : "the server");
}

/* The media playing (the next item's once playbin has switched to it), as
 * the user gave it. */
gchar *jnm_network_lost_media_text(JnmDecodingPlayer *player)
{
  gchar *uri = nullptr;
  if (player->playbin != nullptr)
    g_object_get(player->playbin, "current-uri", &uri, nullptr);
  gchar *text = jnm_network_lost_text(uri != nullptr ? uri : player->uri);
  g_free(uri);
  return text;
}

/* rtspsrc's word that its server closed the connection, mid-stream. */
void jnm_network_on_rtsp_warning(JnmDecodingPlayer *player, JnmNetwork *n, GstMessage *message)
{
  GstElement *source = jnm_network_rtsp_source(n);
  if (source == nullptr)
    return;
  GError *warning = nullptr;
  gchar *debug = nullptr;
  gst_message_parse_warning(message, &warning, &debug);
  bool closed = jnm_network_within(GST_MESSAGE_SRC(message), GST_OBJECT(source)) &&
                g_error_matches(warning, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ) && debug != nullptr &&
                strstr(debug, "closed the connection") != nullptr;
  if (closed && !n->lost.exchange(true)) {
    gchar *text = jnm_network_lost_media_text(player);
    GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, text);
    gst_element_post_message(source, gst_message_new_error(GST_OBJECT(source), error, debug));
    g_error_free(error);
    g_free(text);
  }
  if (warning != nullptr)
    g_error_free(warning);
  g_free(debug);
  gst_object_unref(source);
}

/* The adaptive demuxer `object` is or is in (a new reference), or null.
 * Parents are taken with a reference: a demuxer may drop a fragment's bin
 * while this walks. */
GstElement *jnm_network_adaptive_demuxer(GstObject *object)
{
  GstObject *o = object != nullptr ? GST_OBJECT(gst_object_ref(object)) : nullptr;
  while (o != nullptr) {
    const gchar *klass = GST_IS_ELEMENT(o) ? gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(o),
                                                                           GST_ELEMENT_METADATA_KLASS)
                                           : nullptr;
    if (klass != nullptr && strstr(klass, "Demuxer") != nullptr && strstr(klass, "Adaptive") != nullptr)
      return GST_ELEMENT(o);
    GstObject *parent = gst_object_get_parent(o);
    gst_object_unref(o);
    o = parent;
  }
  return nullptr;
}

}  // namespace

bool jnm_decodingplayer_network_on_message(JnmDecodingPlayer *player, GstMessage *message)
{
  JnmNetwork *n = jnm_network(player);
  if (n == nullptr || !n->rtsp.load())
    return false;
  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_WARNING:
    jnm_network_on_rtsp_warning(player, n, message);
    return false;
  case GST_MESSAGE_EOS:
    /* The end rtspsrc makes of a connection that closed. */
    return n->lost.load();
  default:
    return false;
  }
}

gchar *jnm_decodingplayer_network_error_text(JnmDecodingPlayer *player, GstMessage *message, const GError *error,
                                             const gchar *debug)
{
  JnmNetwork *n = jnm_network(player);
  if (n == nullptr || error == nullptr)
    return nullptr;
  GstObject *origin = GST_MESSAGE_SRC(message);
  if (n->lost.load()) {
    GstElement *source = jnm_network_rtsp_source(n);
    bool fromIt = source != nullptr && jnm_network_within(origin, GST_OBJECT(source));
    if (source != nullptr)
      gst_object_unref(source);
    return fromIt ? jnm_network_lost_media_text(player) : nullptr;
  }
  /* A fragment's download that stopped on a read error: its server closed
   * the connection or went away. The demuxer posts the source's error as
   * its own, the source's text and debug joined into the message
   * ("Internal data stream error.: ...GstSoupHTTPSrc:souphttpsrc0:\n
   * streaming stopped, reason error (-5)"), and by then the fragment's
   * source is gone: the text names the stream the user opened. Errors the
   * source named itself (an HTTP status, a refused connection) keep their
   * text, and so do the domain and code. */
  if (!n->adaptive.load() || origin == nullptr || !g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED))
    return nullptr;
  GstElement *demuxer = jnm_network_adaptive_demuxer(origin);
  if (demuxer == nullptr)
    return nullptr;
  gst_object_unref(demuxer);
  const gchar *said = error->message != nullptr ? error->message : "";
  if (strstr(said, "reason error") == nullptr && (debug == nullptr || strstr(debug, "reason error") == nullptr))
    return nullptr;
  return jnm_network_lost_media_text(player);
}

bool jnm_decodingplayer_network_seek_allowed(JnmDecodingPlayer *player)
{
  JnmNetwork *n = jnm_network(player);
  if (n == nullptr || !n->rtsp.load() || player->playbin == nullptr)
    return true;
  GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
  gst_element_get_state(player->playbin, &current, &pending, 0);
  if (current != GST_STATE_PLAYING || pending != GST_STATE_VOID_PENDING)
    return false;
  GstQuery *query = gst_query_new_seeking(GST_FORMAT_TIME);
  gboolean seekable = FALSE;
  if (gst_element_query(player->playbin, query))
    gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
  gst_query_unref(query);
  return seekable;
}

void jnm_decodingplayer_network_set_timeout(JnmDecodingPlayer *player, gint64 millis)
{
  JnmNetwork *n = jnm_network(player);
  if (n == nullptr)
    return;
  g_mutex_lock(&n->lock);
  n->timeoutMs = millis > 0 ? millis : 0;
  n->rearm = true;
  g_mutex_unlock(&n->lock);
}

JNM_EXPORT void JNICALL JNM_PLAYER_METHOD(setNetworkTimeout)(JNIEnv *env, jclass, jobject handle, jlong millis)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player != nullptr)
    jnm_decodingplayer_network_set_timeout(player, millis);
}

bool jnm_decodingplayer_network_is_rtsp(JnmDecodingPlayer *player)
{
  JnmNetwork *n = jnm_network(player);
  return n != nullptr && n->rtsp.load();
}
