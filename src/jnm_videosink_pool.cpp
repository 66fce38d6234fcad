/* JnmFramePool: the buffer pool the direct sink offers decoders. It is a
 * video buffer pool that hands out the buffer returned last, not the one
 * returned longest ago. GStreamer's own pool queues its free buffers, so
 * once a pipeline has buffered a few frames (a queue filling while the sink
 * prerolls, or while Java takes its first frame), the decoder writes every
 * frame into the coldest of them: five 1080p frames are 15 MB, each write
 * goes to memory that has left the cache, and a cheaply decoded 1080p clip
 * cost 1.2 times the CPU of decoding it alone. Taking the last one back
 * keeps the decoder's writes in memory that is still in the cache. (The
 * byte[] sink offers none: there the converter reads each frame right after
 * the decoder wrote it, and the pool measured no faster, if anything 1-2 %
 * slower.) */
#include "jnm_videosink.h"

struct JnmFramePool {
  GstVideoBufferPool parent;
  GMutex lock;
  GCond returned;
  /* Free buffers, the last returned first; under `lock`. */
  GQueue idle;
  /* The configured buffer size: a buffer that comes back another size
   * (or with its memory changed) is not kept, as in the base class. */
  gsize size;
};

struct JnmFramePoolClass {
  GstVideoBufferPoolClass parent_class;
};

#define JNM_TYPE_FRAMEPOOL (jnm_framepool_get_type())
GType jnm_framepool_get_type(void);
G_DEFINE_TYPE(JnmFramePool, jnm_framepool, GST_TYPE_VIDEO_BUFFER_POOL)

static GstBufferPoolClass *jnm_framepool_base_class(void)
{
  return GST_BUFFER_POOL_CLASS(jnm_framepool_parent_class);
}

static gboolean jnm_framepool_set_config(GstBufferPool *pool, GstStructure *config)
{
  auto *self = reinterpret_cast<JnmFramePool *>(pool);
  if (!jnm_framepool_base_class()->set_config(pool, config))
    return FALSE;
  /* The video pool has written the frame size it settled on into config. */
  guint size = 0;
  if (!gst_buffer_pool_config_get_params(config, nullptr, &size, nullptr, nullptr))
    return FALSE;
  self->size = size;
  return TRUE;
}

/* The video meta, but no alignment: libav's decoders then keep decoding into
 * their own padded frames. Given an aligned pool, GStreamer 1.22's libav
 * decoder asks for allocation again at every frame whose width is not a
 * multiple of 16 (a new pool per frame at 322 x 242). */
static const gchar **jnm_framepool_get_options(GstBufferPool *)
{
  static const gchar *options[] = {GST_BUFFER_POOL_OPTION_VIDEO_META, nullptr};
  return options;
}

static GstBuffer *jnm_framepool_take_idle(JnmFramePool *self)
{
  g_mutex_lock(&self->lock);
  auto *buffer = static_cast<GstBuffer *>(g_queue_pop_head(&self->idle));
  g_mutex_unlock(&self->lock);
  return buffer;
}

/* A free buffer if there is one, else a new one from the base class, which
 * allocates up to the maximum. Free buffers never enter the base class's own
 * queue, so its wait at the maximum would never end: the wait is here. */
static GstFlowReturn jnm_framepool_acquire_buffer(GstBufferPool *pool, GstBuffer **buffer,
                                                  GstBufferPoolAcquireParams *params)
{
  auto *self = reinterpret_cast<JnmFramePool *>(pool);
  GstBufferPoolAcquireParams noWait = {};
  if (params != nullptr)
    noWait = *params;
  noWait.flags = static_cast<GstBufferPoolAcquireFlags>(noWait.flags | GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT);
  for (;;) {
    if (GST_BUFFER_POOL_IS_FLUSHING(pool))
      return GST_FLOW_FLUSHING;
    *buffer = jnm_framepool_take_idle(self);
    if (*buffer != nullptr)
      return GST_FLOW_OK;
    GstFlowReturn result = jnm_framepool_base_class()->acquire_buffer(pool, buffer, &noWait);
    if (result != GST_FLOW_EOS ||
        (params != nullptr && (params->flags & GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT) != 0))
      return result;
    g_mutex_lock(&self->lock);
    while (g_queue_is_empty(&self->idle) && !GST_BUFFER_POOL_IS_FLUSHING(pool))
      g_cond_wait(&self->returned, &self->lock);
    g_mutex_unlock(&self->lock);
  }
}

static void jnm_framepool_release_buffer(GstBufferPool *pool, GstBuffer *buffer)
{
  auto *self = reinterpret_cast<JnmFramePool *>(pool);
  if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_TAG_MEMORY) || gst_buffer_get_size(buffer) != self->size ||
      !gst_buffer_is_all_memory_writable(buffer)) {
    /* The base class frees what it would not keep either. */
    jnm_framepool_base_class()->release_buffer(pool, buffer);
    return;
  }
  g_mutex_lock(&self->lock);
  g_queue_push_head(&self->idle, buffer);
  g_cond_signal(&self->returned);
  g_mutex_unlock(&self->lock);
}

static void jnm_framepool_flush_start(GstBufferPool *pool)
{
  auto *self = reinterpret_cast<JnmFramePool *>(pool);
  if (jnm_framepool_base_class()->flush_start != nullptr)
    jnm_framepool_base_class()->flush_start(pool);
  g_mutex_lock(&self->lock);
  g_cond_broadcast(&self->returned);
  g_mutex_unlock(&self->lock);
}

/* The base class frees the buffers in its own queue and counts them: hand
 * it ours first. */
static gboolean jnm_framepool_stop(GstBufferPool *pool)
{
  auto *self = reinterpret_cast<JnmFramePool *>(pool);
  while (GstBuffer *buffer = jnm_framepool_take_idle(self))
    jnm_framepool_base_class()->release_buffer(pool, buffer);
  return jnm_framepool_base_class()->stop(pool);
}

static void jnm_framepool_finalize(GObject *object)
{
  auto *self = reinterpret_cast<JnmFramePool *>(object);
  /* Stopped pools have none left; this is for one never stopped. */
  while (auto *buffer = static_cast<GstBuffer *>(g_queue_pop_head(&self->idle)))
    GST_BUFFER_POOL_GET_CLASS(object)->free_buffer(GST_BUFFER_POOL(object), buffer);
  g_cond_clear(&self->returned);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(jnm_framepool_parent_class)->finalize(object);
}

static void jnm_framepool_class_init(JnmFramePoolClass *klass)
{
  G_OBJECT_CLASS(klass)->finalize = jnm_framepool_finalize;
  GstBufferPoolClass *poolClass = GST_BUFFER_POOL_CLASS(klass);
  poolClass->get_options = jnm_framepool_get_options;
  poolClass->set_config = jnm_framepool_set_config;
  poolClass->acquire_buffer = jnm_framepool_acquire_buffer;
  poolClass->release_buffer = jnm_framepool_release_buffer;
  poolClass->flush_start = jnm_framepool_flush_start;
  poolClass->stop = jnm_framepool_stop;
}

static void jnm_framepool_init(JnmFramePool *self)
{
  g_mutex_init(&self->lock);
  g_cond_init(&self->returned);
  g_queue_init(&self->idle);
}

void jnm_videosink_propose_pool(GstQuery *query)
{
  GstCaps *caps = nullptr;
  gboolean needPool = FALSE;
  gst_query_parse_allocation(query, &caps, &needPool);
  GstVideoInfo info;
  if (caps == nullptr || !needPool || !gst_video_info_from_caps(&info, caps))
    return;
  /* A new pool for every query: a decoder configures the one it is given
   * (its options, such as the video meta, are the decoder's to add), and
   * the last decoder's may still be active. No limit on the count, so a
   * decoder is never kept waiting for a frame Java holds. */
  GstBufferPool *pool = GST_BUFFER_POOL(gst_object_ref_sink(g_object_new(JNM_TYPE_FRAMEPOOL, nullptr)));
  GstStructure *config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), 0, 0);
  if (gst_buffer_pool_set_config(pool, config))
    gst_query_add_allocation_pool(query, pool, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), 0, 0);
  gst_object_unref(pool);
}
