/* Errors that decodebin swallows. While decodebin brings an element it has
 * just plugged (a demuxer, a decoder) to PAUSED, it holds back the errors
 * that element posts, so that it can try another one if the change fails.
 * When the change succeeds, those errors are dropped. A demuxer that starts
 * its own thread in that change can fail on a corrupt file before the change
 * returns (on a busy machine it often does): its errors are dropped, its
 * thread stops, and playbin waits for its streams for good, with no error.
 *
 * So every error posted by an element that decodebin plugged is noted here,
 * before any bin sees it (GStreamer's tracing hook for posted messages), and
 * crossed off when it reaches the player's bus. One still missing half a
 * second later, from an element that is still in the pipeline (one that
 * failed its change has been taken out again), in a player that has had no
 * error yet, is posted on the bus as it was. When another error reaches the
 * bus first (decodebin's own, that its streams brought nothing), the missing
 * ones are handled before it: they were posted before it, and they say what
 * went wrong. */
#include "jnm_decodingplayer_lost_errors.h"

#include <gst/gsttracer.h>

#include <algorithm>
#include <vector>

#include "jnm_decodingplayer.h"
#include "jnm_decodingplayer_control.h"

namespace {

struct JnmNotedError {
  GstMessage *message;  /* a reference */
  gint64 postedUs;
};

struct JnmWatchedPlayer {
  JnmDecodingPlayer *player;
  std::vector<JnmNotedError> noted;
  bool checking = false;
  /* Handled before they arrived (references): skipped when they do. */
  std::vector<GstMessage *> early;
};

/* Guards the list of players and what is noted for each. */
GMutex jnmLostLock;
std::vector<JnmWatchedPlayer> *jnmWatched = nullptr;

constexpr gint64 jnmLostAfterUs = 500 * G_TIME_SPAN_MILLISECOND;
constexpr guint jnmLostCheckMs = 250;

struct JnmLostTracer {
  GstTracer parent;
};

struct JnmLostTracerClass {
  GstTracerClass parent;
};

G_DEFINE_TYPE(JnmLostTracer, jnm_lost_tracer, GST_TYPE_TRACER)

void jnm_lost_tracer_class_init(JnmLostTracerClass *)
{
}

void jnm_lost_tracer_init(JnmLostTracer *)
{
}

/* Whether `element`'s parent is a decodebin, and the pipeline it is in. */
bool jnm_lost_plugged_by_decodebin(GstElement *element, GstElement **pipeline)
{
  *pipeline = nullptr;
  GstObject *parent = gst_object_get_parent(GST_OBJECT(element));
  if (parent == nullptr)
    return false;
  bool plugged = g_strcmp0(G_OBJECT_TYPE_NAME(parent), "GstDecodeBin") == 0;
  GstObject *top = parent;
  for (GstObject *up; (up = gst_object_get_parent(top)) != nullptr;) {
    gst_object_unref(top);
    top = up;
  }
  *pipeline = GST_ELEMENT(top);  /* a reference */
  return plugged;
}

/* Whether the element that posted `message` is still one that decodebin
 * plugged in the player's pipeline (one whose change failed is taken out). */
bool jnm_lost_still_plugged(JnmDecodingPlayer *player, GstMessage *message)
{
  GstElement *pipeline = nullptr;
  bool still = jnm_lost_plugged_by_decodebin(GST_ELEMENT(GST_MESSAGE_SRC(message)), &pipeline) &&
               pipeline == player->playbin;
  if (pipeline != nullptr)
    gst_object_unref(pipeline);
  return still;
}

JnmWatchedPlayer *jnm_lost_find(GstElement *playbin)
{
  if (jnmWatched == nullptr)
    return nullptr;
  for (JnmWatchedPlayer &w : *jnmWatched)
    if (w.player->playbin == playbin)
      return &w;
  return nullptr;
}

JnmWatchedPlayer *jnm_lost_find_player(JnmDecodingPlayer *player)
{
  if (jnmWatched == nullptr)
    return nullptr;
  for (JnmWatchedPlayer &w : *jnmWatched)
    if (w.player == player)
      return &w;
  return nullptr;
}

/* Loop thread. */
gboolean jnm_lost_check(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  std::vector<GstMessage *> repost;
  gint64 now = g_get_monotonic_time();
  bool failed = jnm_decodingplayer_control_failed(player) || jnm_decodingplayer_is_released(player);
  g_mutex_lock(&jnmLostLock);
  JnmWatchedPlayer *w = jnm_lost_find_player(player);
  if (w == nullptr) {
    g_mutex_unlock(&jnmLostLock);
    return G_SOURCE_REMOVE;
  }
  auto it = w->noted.begin();
  while (it != w->noted.end()) {
    if (now - it->postedUs < jnmLostAfterUs) {
      ++it;
      continue;
    }
    bool still = jnm_lost_still_plugged(player, it->message);
    if (still && !failed)
      repost.push_back(it->message);
    else
      gst_message_unref(it->message);
    it = w->noted.erase(it);
  }
  bool more = !w->noted.empty();
  w->checking = more;
  g_mutex_unlock(&jnmLostLock);
  if (!repost.empty()) {
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(player->playbin));
    for (GstMessage *message : repost)
      gst_bus_post(bus, message);
    gst_object_unref(bus);
  }
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

/* Any thread: an element posts `message`, before its bin sees it. */
void jnm_lost_on_post(GObject *, GstClockTime, GstElement *element, GstMessage *message)
{
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR || GST_MESSAGE_SRC(message) != GST_OBJECT(element))
    return;
  GstElement *pipeline = nullptr;
  bool plugged = jnm_lost_plugged_by_decodebin(element, &pipeline);
  if (pipeline == nullptr)
    return;
  if (plugged) {
    g_mutex_lock(&jnmLostLock);
    JnmWatchedPlayer *w = jnm_lost_find(pipeline);
    if (w != nullptr) {
      w->noted.push_back({gst_message_ref(message), g_get_monotonic_time()});
      if (!w->checking) {
        w->checking = true;
        /* Like every source in the player's context, it needs no reference
         * to the player: only the running loop, which holds one, runs it. */
        GSource *source = g_timeout_source_new(jnmLostCheckMs);
        g_source_set_callback(source, jnm_lost_check, w->player, nullptr);
        g_source_attach(source, w->player->context);
        g_source_unref(source);
      }
    }
    g_mutex_unlock(&jnmLostLock);
  }
  gst_object_unref(pipeline);
}

}  // namespace

void jnm_decodingplayer_lost_errors_watch(JnmDecodingPlayer *player)
{
  static gsize once = 0;
  if (g_once_init_enter(&once)) {
    /* Lives as long as the process: hooks cannot be taken back. */
    GstTracer *tracer = GST_TRACER(g_object_new(jnm_lost_tracer_get_type(), nullptr));
    gst_tracing_register_hook(tracer, "element-post-message-pre", G_CALLBACK(jnm_lost_on_post));
    g_once_init_leave(&once, 1);
  }
  if (player->playbin == nullptr)
    return;
  g_mutex_lock(&jnmLostLock);
  if (jnmWatched == nullptr)
    jnmWatched = new std::vector<JnmWatchedPlayer>();
  jnmWatched->push_back({player, {}, false, {}});
  g_mutex_unlock(&jnmLostLock);
}

void jnm_decodingplayer_lost_errors_unwatch(JnmDecodingPlayer *player)
{
  g_mutex_lock(&jnmLostLock);
  if (jnmWatched != nullptr) {
    auto it = std::find_if(jnmWatched->begin(), jnmWatched->end(),
                           [player](const JnmWatchedPlayer &w) { return w.player == player; });
    if (it != jnmWatched->end()) {
      for (JnmNotedError &noted : it->noted)
        gst_message_unref(noted.message);
      for (GstMessage *message : it->early)
        gst_message_unref(message);
      jnmWatched->erase(it);
    }
  }
  g_mutex_unlock(&jnmLostLock);
}

bool jnm_decodingplayer_lost_errors_arrived(JnmDecodingPlayer *player, GstMessage *message)
{
  bool handled = false;
  g_mutex_lock(&jnmLostLock);
  JnmWatchedPlayer *w = jnm_lost_find_player(player);
  if (w != nullptr) {
    auto it = std::find_if(w->noted.begin(), w->noted.end(),
                           [message](const JnmNotedError &noted) { return noted.message == message; });
    if (it != w->noted.end()) {
      gst_message_unref(it->message);
      w->noted.erase(it);
    }
    auto early = std::find(w->early.begin(), w->early.end(), message);
    if (early != w->early.end()) {
      gst_message_unref(*early);
      w->early.erase(early);
      handled = true;
    }
  }
  g_mutex_unlock(&jnmLostLock);
  return handled;
}

std::vector<GstMessage *> jnm_decodingplayer_lost_errors_take(JnmDecodingPlayer *player, GstMessage *before)
{
  std::vector<GstMessage *> taken;
  guint32 seqnum = gst_message_get_seqnum(before);
  g_mutex_lock(&jnmLostLock);
  JnmWatchedPlayer *w = jnm_lost_find_player(player);
  if (w != nullptr) {
    auto it = w->noted.begin();
    while (it != w->noted.end()) {
      /* Made after it, it is on its way (an element's threads can post in
       * either order): it comes in its turn. */
      if (gst_util_seqnum_compare(gst_message_get_seqnum(it->message), seqnum) >= 0) {
        ++it;
        continue;
      }
      if (!jnm_lost_still_plugged(player, it->message)) {
        ++it;
        continue;
      }
      taken.push_back(gst_message_ref(it->message));
      w->early.push_back(it->message);  /* the noted reference moves */
      it = w->noted.erase(it);
    }
  }
  g_mutex_unlock(&jnmLostLock);
  return taken;
}
