/* The player's control queue (see jnm_decodingplayer_queue.h).
 *
 * Pushing takes a short lock and schedules one run on the player's loop
 * thread; the run carries commands out one after another until one of them
 * has set the pipeline moving. From then on every bus message of the
 * pipeline's (state changes, ASYNC_DONE, STEP_DONE, errors) is a chance for
 * the landing: the pipeline's own state, read under its object lock, has no
 * change pending any more. Messages may lag behind the pipeline's state, so
 * no particular message is taken as the landing, and a message left over
 * from an earlier change cannot end the wait for a later one. */
#include "jnm_decodingplayer_queue.h"

#include <deque>

#include "jnm_decodingplayer_control.h"

GST_DEBUG_CATEGORY_STATIC(jnm_queue_debug);
#define GST_CAT_DEFAULT jnm_queue_debug

struct JnmPlayerQueue {
  GMutex lock;
  std::deque<JnmCommand> pending;  /* lock */
  bool closed = false;             /* lock */
  gint runScheduled = 0;           /* atomic */

  /* Loop thread only. */
  JnmAwait awaiting = JNM_AWAIT_NOTHING;
  bool reportLanding = false;  /* the command under way is a user's seek, stop or step */
  bool endHeld = false;
  bool polling = false;  /* a landing poll is attached */
  guint seeks = 0;  /* seeks, stops and rate changes taken off the queue so far */
};

static JnmPlayerQueue *jnm_queue(JnmDecodingPlayer *player)
{
  return player->queue;
}

void jnm_decodingplayer_queue_init(JnmDecodingPlayer *player)
{
  if (jnm_queue_debug == nullptr)
    GST_DEBUG_CATEGORY_INIT(jnm_queue_debug, "jnmqueue", 0, "the player's control queue");
  auto *q = new JnmPlayerQueue();
  g_mutex_init(&q->lock);
  player->queue = q;
}

void jnm_decodingplayer_queue_finalize(JnmDecodingPlayer *player)
{
  JnmPlayerQueue *q = player->queue;
  if (q == nullptr)
    return;
  player->queue = nullptr;
  g_mutex_clear(&q->lock);
  delete q;
}

bool jnm_decodingplayer_queue_settled(GstElement *playbin)
{
  GST_OBJECT_LOCK(playbin);
  bool settled = GST_STATE_PENDING(playbin) == GST_STATE_VOID_PENDING;
  GST_OBJECT_UNLOCK(playbin);
  return settled;
}

static bool jnm_queue_pop(JnmPlayerQueue *q, JnmCommand *command)
{
  g_mutex_lock(&q->lock);
  bool any = !q->closed && !q->pending.empty();
  if (any) {
    *command = std::move(q->pending.front());
    q->pending.pop_front();
  }
  g_mutex_unlock(&q->lock);
  return any;
}

/* Loop thread: the command under way has landed when the pipeline is at
 * rest; a landing that a user's seek, stop or step waited for is reported. */
static bool jnm_queue_check_landing(JnmDecodingPlayer *player, JnmPlayerQueue *q)
{
  if (q->awaiting != JNM_AWAIT_SETTLED || !jnm_decodingplayer_queue_settled(player->playbin))
    return false;
  q->awaiting = JNM_AWAIT_NOTHING;
  bool report = q->reportLanding;
  q->reportLanding = false;
  bool reportNext = false;
  q->awaiting = jnm_decodingplayer_control_landed(player, report, &reportNext);
  q->reportLanding = reportNext;
  GST_DEBUG("landed (reported: %d), now awaiting %d", report, q->awaiting);
  return true;
}

static void jnm_queue_run(JnmDecodingPlayer *player);

/* While a command waits for the pipeline to settle, its landing is also
 * looked for every 100 ms, not only at the messages that usually end it: two
 * flushing seeks close together (a track switch's re-read and the user's
 * next seek) can settle with no message left after the pipeline is at rest,
 * and the queue would wait for good. */
static constexpr guint jnmLandingPollMs = 100;

static gboolean jnm_queue_poll_landing(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  JnmPlayerQueue *q = jnm_queue(player);
  if (jnm_decodingplayer_is_released(player) || q->awaiting == JNM_AWAIT_NOTHING) {
    q->polling = false;
    return G_SOURCE_REMOVE;
  }
  if (jnm_queue_check_landing(player, q))
    jnm_queue_run(player);
  if (q->awaiting != JNM_AWAIT_NOTHING)
    return G_SOURCE_CONTINUE;
  q->polling = false;
  return G_SOURCE_REMOVE;
}

/* Like every source in the player's context, it needs no reference to the
 * player: only the running loop, which holds one, dispatches it. */
static void jnm_queue_ensure_poll(JnmDecodingPlayer *player)
{
  JnmPlayerQueue *q = jnm_queue(player);
  if (q->polling || q->awaiting == JNM_AWAIT_NOTHING)
    return;
  q->polling = true;
  GSource *source = g_timeout_source_new(jnmLandingPollMs);
  g_source_set_callback(source, jnm_queue_poll_landing, player, nullptr);
  g_source_attach(source, player->context);
  g_source_unref(source);
}

/* A command put back waits this long before it is tried again. */
static constexpr guint jnmRetryMs = 50;

static gboolean jnm_queue_retry_due(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  JnmPlayerQueue *q = jnm_queue(player);
  if (jnm_decodingplayer_is_released(player) || q->awaiting != JNM_AWAIT_RETRY)
    return G_SOURCE_REMOVE;
  q->awaiting = JNM_AWAIT_NOTHING;
  jnm_queue_run(player);
  return G_SOURCE_REMOVE;
}

void jnm_decodingplayer_queue_retry(JnmDecodingPlayer *player, JnmCommand command)
{
  JnmPlayerQueue *q = jnm_queue(player);
  command.tries++;
  g_mutex_lock(&q->lock);
  if (!q->closed)
    q->pending.push_front(std::move(command));
  g_mutex_unlock(&q->lock);
}

/* Loop thread: carries out queued commands until one sets the pipeline
 * moving. */
static void jnm_queue_run(JnmDecodingPlayer *player)
{
  JnmPlayerQueue *q = jnm_queue(player);
  while (q->awaiting == JNM_AWAIT_NOTHING && !jnm_decodingplayer_is_released(player)) {
    JnmCommand command;
    if (!jnm_queue_pop(q, &command))
      return;
    if ((command.kind == JNM_COMMAND_SEEK && command.tries == 0) || command.kind == JNM_COMMAND_STOP ||
        command.kind == JNM_COMMAND_RATE)
      q->seeks++;
    bool report = false;
    q->awaiting = jnm_decodingplayer_control_execute(player, command, &report);
    q->reportLanding = report;
    GST_DEBUG("ran command %d: awaiting %d, report %d", command.kind, q->awaiting, report);
    if (q->awaiting == JNM_AWAIT_RETRY) {
      GSource *source = g_timeout_source_new(jnmRetryMs);
      g_source_set_callback(source, jnm_queue_retry_due, player, nullptr);
      g_source_attach(source, player->context);
      g_source_unref(source);
      return;
    }
    /* It may have settled at once (a pause of a prerolled pipeline). */
    jnm_queue_check_landing(player, q);
  }
  jnm_queue_ensure_poll(player);
}

static gboolean jnm_queue_run_scheduled(gpointer data)
{
  auto *player = static_cast<JnmDecodingPlayer *>(data);
  g_atomic_int_set(&jnm_queue(player)->runScheduled, 0);
  jnm_queue_run(player);
  return G_SOURCE_REMOVE;
}

/* Like every source in the player's context, the run needs no reference to
 * the player: only the running loop, which holds one, dispatches it. */
static void jnm_queue_schedule_run(JnmDecodingPlayer *player)
{
  JnmPlayerQueue *q = jnm_queue(player);
  if (!g_atomic_int_compare_and_exchange(&q->runScheduled, 0, 1))
    return;
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, jnm_queue_run_scheduled, player, nullptr);
  g_source_attach(source, player->context);
  g_source_unref(source);
}

void jnm_decodingplayer_queue_push(JnmDecodingPlayer *player, JnmCommand command)
{
  JnmPlayerQueue *q = jnm_queue(player);
  if (q == nullptr)
    return;
  g_mutex_lock(&q->lock);
  bool taken = !q->closed;
  if (taken) {
    /* The position asked for last wins over one not yet sought to. */
    if (command.kind == JNM_COMMAND_SEEK && !q->pending.empty() && q->pending.back().kind == JNM_COMMAND_SEEK)
      q->pending.back() = std::move(command);
    else
      q->pending.push_back(std::move(command));
  }
  g_mutex_unlock(&q->lock);
  if (taken)
    jnm_queue_schedule_run(player);
}

bool jnm_decodingplayer_queue_state_queued(JnmDecodingPlayer *player)
{
  JnmPlayerQueue *q = jnm_queue(player);
  if (q == nullptr)
    return false;
  g_mutex_lock(&q->lock);
  bool queued = false;
  for (const JnmCommand &command : q->pending)
    queued = queued || command.kind == JNM_COMMAND_STATE || command.kind == JNM_COMMAND_STOP;
  g_mutex_unlock(&q->lock);
  return queued;
}

void jnm_decodingplayer_queue_close(JnmDecodingPlayer *player)
{
  JnmPlayerQueue *q = jnm_queue(player);
  if (q == nullptr)
    return;
  g_mutex_lock(&q->lock);
  q->closed = true;
  q->pending.clear();
  g_mutex_unlock(&q->lock);
}

void jnm_decodingplayer_queue_on_message(JnmDecodingPlayer *player, GstMessage *message)
{
  JnmPlayerQueue *q = jnm_queue(player);
  switch (GST_MESSAGE_TYPE(message)) {
  case GST_MESSAGE_STEP_DONE:
    if (q->awaiting == JNM_AWAIT_STEP_DONE)
      q->awaiting = JNM_AWAIT_SETTLED;
    break;
  case GST_MESSAGE_EOS:
    /* A step that ran into the end is over. */
    if (q->awaiting == JNM_AWAIT_STEP_DONE)
      q->awaiting = JNM_AWAIT_SETTLED;
    break;
  case GST_MESSAGE_ERROR:
    /* A pipeline that failed may never settle: what the user asks next
     * is tried all the same. */
    if (q->awaiting != JNM_AWAIT_NOTHING) {
      q->awaiting = JNM_AWAIT_NOTHING;
      q->reportLanding = false;
    }
    break;
  case GST_MESSAGE_STATE_CHANGED:
  case GST_MESSAGE_ASYNC_DONE:
    if (GST_MESSAGE_SRC(message) != GST_OBJECT(player->playbin))
      return;
    break;
  default:
    return;
  }
  jnm_queue_check_landing(player, q);
  jnm_queue_run(player);
}

void jnm_decodingplayer_queue_wait_settled(JnmDecodingPlayer *player)
{
  JnmPlayerQueue *q = jnm_queue(player);
  if (q->awaiting == JNM_AWAIT_NOTHING)
    q->awaiting = JNM_AWAIT_SETTLED;
  jnm_queue_ensure_poll(player);
}

bool jnm_decodingplayer_queue_end_held(JnmDecodingPlayer *player)
{
  return jnm_queue(player)->endHeld;
}

void jnm_decodingplayer_queue_set_end_held(JnmDecodingPlayer *player, bool held)
{
  jnm_queue(player)->endHeld = held;
}

guint jnm_decodingplayer_queue_seeks(JnmDecodingPlayer *player)
{
  return jnm_queue(player)->seeks;
}

bool jnm_decodingplayer_queue_idle(JnmDecodingPlayer *player)
{
  JnmPlayerQueue *q = jnm_queue(player);
  if (q->awaiting != JNM_AWAIT_NOTHING)
    return false;
  g_mutex_lock(&q->lock);
  bool empty = q->pending.empty();
  g_mutex_unlock(&q->lock);
  return empty;
}
