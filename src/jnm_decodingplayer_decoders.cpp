/* Decoder choice for throughput (see the header). GStreamer's ranks pick
 * libvpx's decoders for VP8 and VP9, which decode one frame at a time on one
 * thread here (1080p VP8: about 190 frames a second); libav's decode several
 * frames at once on as many threads, 3 to 4 times as fast at about the same
 * CPU. On the clock that speed buys nothing, so only players that take every
 * frame as fast as it decodes, and the frame grabber, change the choice; it
 * is made per pipeline, through decodebin's autoplug-sort, never by changing
 * a rank for the whole process. */
#include "jnm_decodingplayer_decoders.h"

#include <sched.h>

#include <initializer_list>

/* Data keys on the playbin. */
static const char *const jnmDecodersWatched = "jnm-decoders-watched";
static const char *const jnmDecodersThroughput = "jnm-decoders-throughput";
static const char *const jnmDecodersLast = "jnm-decoders-last";

static bool jnm_decoders_is_video_decoder(GstElementFactory *factory)
{
  return factory != nullptr &&
         gst_element_factory_list_is_type(factory,
                                          GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO);
}

/* libav's video decoders thread by frame (and by slice where the stream
 * has slices); GStreamer's own VP8 and VP9 decoders thread only over a
 * stream's token partitions or tiles, which most streams lack. Theora has
 * no libav decoder in GStreamer 1.22 and H.264 none but libav's. */
static bool jnm_decoders_threads_by_frame(GstElementFactory *factory)
{
  return jnm_decoders_is_video_decoder(factory) &&
         g_str_has_prefix(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "avdec_");
}

static bool jnm_decoders_throughput_on(gpointer playbin)
{
  /* The grabber passes no playbin: it always wants throughput. */
  return playbin == nullptr || g_object_get_data(G_OBJECT(playbin), jnmDecodersThroughput) != nullptr;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GValueArray *jnm_decoders_sort_for_throughput(GstElement *, GstPad *, GstCaps *, GValueArray *factories,
                                              gpointer data)
{
  if (factories == nullptr || factories->n_values < 2 || !jnm_decoders_throughput_on(data))
    return nullptr;
  GValueArray *sorted = g_value_array_new(factories->n_values);
  for (int pass = 0; pass < 2; pass++) {
    for (guint i = 0; i < factories->n_values; i++) {
      GValue *value = g_value_array_get_nth(factories, i);
      auto *factory = static_cast<GstElementFactory *>(g_value_get_object(value));
      if (jnm_decoders_threads_by_frame(factory) == (pass == 0))
        g_value_array_append(sorted, value);
    }
  }
  return sorted;
}
G_GNUC_END_IGNORE_DEPRECATIONS

/* The name of `element`'s thread setting, or null. */
static const char *jnm_decoders_thread_property(GstElement *element)
{
  GObjectClass *klass = G_OBJECT_GET_CLASS(element);
  for (const char *name : {"max-threads", "threads"}) {
    GParamSpec *spec = g_object_class_find_property(klass, name);
    if (spec != nullptr && (spec->flags & G_PARAM_WRITABLE) &&
        (G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_INT || G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_UINT))
      return name;
  }
  return nullptr;
}

/* The processors this process may run on. libav's own "auto" counts every
 * online processor, also those an affinity mask leaves out, and so does
 * GLib 2.74's g_get_num_processors() (15 under `taskset -c 12-14` here). */
static guint jnm_decoders_usable_processors()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<guint>(CPU_COUNT(&set));
  return g_get_num_processors();
}

void jnm_decoders_configure_for_throughput(GstElement *element)
{
  if (!jnm_decoders_is_video_decoder(gst_element_get_factory(element)))
    return;
  const char *property = jnm_decoders_thread_property(element);
  if (property == nullptr)
    return;
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  guint threads = jnm_decoders_usable_processors();
  if (G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_UINT) {
    threads = MIN(threads, G_PARAM_SPEC_UINT(spec)->maximum);
    g_object_set(element, property, threads, nullptr);
  } else {
    threads = MIN(threads, static_cast<guint>(G_PARAM_SPEC_INT(spec)->maximum));
    g_object_set(element, property, static_cast<gint>(threads), nullptr);
  }
}

/* playbin's "element-setup", for every element it or one of its bins makes,
 * on the thread that makes it. */
static void jnm_decoders_on_element_setup(GstElement *playbin, GstElement *element, gpointer)
{
  if (g_signal_lookup("autoplug-sort", G_OBJECT_TYPE(element)) != 0 &&
      g_str_equal(G_OBJECT_TYPE_NAME(element), "GstURIDecodeBin")) {
    /* uridecodebin passes on the question of the decodebins inside it;
     * playbin answers autoplug-factories and -select, not -sort. The bin
     * lives inside playbin, so playbin outlives the handler. */
    g_signal_connect(element, "autoplug-sort", G_CALLBACK(jnm_decoders_sort_for_throughput), playbin);
    return;
  }
  if (!jnm_decoders_is_video_decoder(gst_element_get_factory(element)))
    return;
  /* On the clock the choice stays GStreamer's, but libav's frame threads
   * are no more than the processors the process may run on either: each
   * thread holds a frame back, so after a seek the decoder takes in, and
   * decodes, one frame per thread before the first comes out. (A key-unit
   * seek in 1080p H.264 on 3 usable processors of 15: 45-55 ms with libav's
   * 15 threads, 22-24 ms with 3.) */
  if (jnm_decoders_throughput_on(playbin) || jnm_decoders_threads_by_frame(gst_element_get_factory(element)))
    jnm_decoders_configure_for_throughput(element);
  jnm_decoders_note(G_OBJECT(playbin), element);
}

void jnm_decoders_note(GObject *owner, GstElement *element)
{
  GstElementFactory *factory = gst_element_get_factory(element);
  if (!jnm_decoders_is_video_decoder(factory))
    return;
  const char *property = jnm_decoders_thread_property(element);
  const gchar *name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  gchar *description;
  if (property != nullptr) {
    /* Read as the wider type whichever of int or uint it is. */
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_INT64);
    g_object_get_property(G_OBJECT(element), property, &value);
    description = g_strdup_printf("%s %s=%" G_GINT64_FORMAT, name, property, g_value_get_int64(&value));
    g_value_unset(&value);
  } else {
    description = g_strdup(name);
  }
  g_object_set_data_full(owner, jnmDecodersLast, description, g_free);
}

void jnm_decoders_watch(GstElement *playbin)
{
  if (playbin == nullptr || g_object_get_data(G_OBJECT(playbin), jnmDecodersWatched) != nullptr)
    return;
  g_object_set_data(G_OBJECT(playbin), jnmDecodersWatched, GINT_TO_POINTER(1));
  g_signal_connect(playbin, "element-setup", G_CALLBACK(jnm_decoders_on_element_setup), nullptr);
}

void jnm_decoders_set_throughput(GstElement *playbin, gboolean throughput)
{
  if (playbin == nullptr)
    return;
  jnm_decoders_watch(playbin);
  g_object_set_data(G_OBJECT(playbin), jnmDecodersThroughput, throughput ? GINT_TO_POINTER(1) : nullptr);
}

static gpointer jnm_decoders_copy_text(gpointer text, gpointer)
{
  return g_strdup(static_cast<const gchar *>(text));
}

gchar *jnm_decoders_describe(GstElement *owner)
{
  if (owner == nullptr)
    return nullptr;
  /* Copied under the object's data lock: a streaming thread may replace it. */
  return static_cast<gchar *>(g_object_dup_data(G_OBJECT(owner), jnmDecodersLast, jnm_decoders_copy_text, nullptr));
}
