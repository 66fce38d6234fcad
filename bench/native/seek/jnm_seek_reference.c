/* The seek benchmark's yardstick: plain GStreamer doing what the player does
 * for a seek while paused, and nothing more. playbin plays URI into a
 * fakesink (the decoder's own format) or, with "convert", into
 * videoconvert ! ABGR ! fakesink; it prerolls paused, then for each
 * position on the command line seeks (flushing; "exact" adds ACCURATE,
 * "key" adds KEY_UNIT, "near" adds KEY_UNIT and SNAP_AFTER when the
 * position is ahead of the current one or at it, SNAP_BEFORE when behind,
 * "flush" adds nothing), waits for the sink's new frame, and prints
 *   seek POSITION_NS latency MS pts PTS_NS
 * then waits for the seek to settle before the next one. With
 * "max-threads=N" before the positions, libav's video decoders get N
 * threads instead of libav's own count of the machine's processors.
 *
 *   jnm_seek_reference URI plain|convert exact|flush|key|near [max-threads=N] POSITION_NS...
 */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GMutex lock;
static GCond arrived;
static guint frames;
static GstClockTime lastPts = GST_CLOCK_TIME_NONE;
static gint64 lastArrival;

static void on_handoff(GstElement *sink, GstBuffer *buffer, GstPad *pad, gpointer data)
{
  (void) sink;
  (void) pad;
  (void) data;
  g_mutex_lock(&lock);
  frames++;
  lastPts = GST_BUFFER_PTS(buffer);
  lastArrival = g_get_monotonic_time();
  g_cond_broadcast(&arrived);
  g_mutex_unlock(&lock);
}

/* Waits until more than `seen` frames have arrived; false after 30 s. */
static gboolean wait_frame(guint seen)
{
  gint64 deadline = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
  gboolean ok = TRUE;
  g_mutex_lock(&lock);
  while (frames <= seen && ok)
    ok = g_cond_wait_until(&arrived, &lock, deadline);
  gboolean more = frames > seen;
  g_mutex_unlock(&lock);
  return more;
}

static gint decoderThreads = -1;

static void on_element_setup(GstElement *playbin, GstElement *element, gpointer data)
{
  (void) playbin;
  (void) data;
  GstElementFactory *factory = gst_element_get_factory(element);
  if (decoderThreads >= 0 && factory != NULL &&
      g_str_has_prefix(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "avdec_") &&
      gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO))
    g_object_set(element, "max-threads", decoderThreads, NULL);
}

int main(int argc, char **argv)
{
  if (argc < 5) {
    fprintf(stderr, "usage: %s URI plain|convert exact|flush|key|near [max-threads=N] POSITION_NS...\n", argv[0]);
    return 2;
  }
  gst_init(NULL, NULL);
  GstElement *playbin = gst_element_factory_make("playbin", NULL);
  GstElement *fakesink = gst_element_factory_make("fakesink", NULL);
  if (playbin == NULL || fakesink == NULL)
    return 1;
  g_object_set(fakesink, "signal-handoffs", TRUE, "sync", TRUE, NULL);
  /* Paused, a frame reaches the sink as its preroll; playing, as a render. */
  g_signal_connect(fakesink, "preroll-handoff", G_CALLBACK(on_handoff), NULL);
  g_signal_connect(fakesink, "handoff", G_CALLBACK(on_handoff), NULL);
  GstElement *sink = fakesink;
  if (strcmp(argv[2], "convert") == 0) {
    sink = gst_bin_new(NULL);
    GstElement *convert = gst_element_factory_make("videoconvert", NULL);
    GstElement *filter = gst_element_factory_make("capsfilter", NULL);
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=ABGR");
    g_object_set(filter, "caps", caps, NULL);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(sink), convert, filter, fakesink, NULL);
    gst_element_link_many(convert, filter, fakesink, NULL);
    GstPad *pad = gst_element_get_static_pad(convert, "sink");
    gst_element_add_pad(sink, gst_ghost_pad_new("sink", pad));
    gst_object_unref(pad);
  }
  g_object_set(playbin, "uri", argv[1], "video-sink", sink, NULL);
  GstSeekFlags flags = GST_SEEK_FLAG_FLUSH;
  if (strcmp(argv[3], "exact") == 0)
    flags |= GST_SEEK_FLAG_ACCURATE;
  else if (strcmp(argv[3], "key") == 0 || strcmp(argv[3], "near") == 0)
    flags |= GST_SEEK_FLAG_KEY_UNIT;
  gboolean near = strcmp(argv[3], "near") == 0;
  int first = 4;
  if (g_str_has_prefix(argv[4], "max-threads=")) {
    decoderThreads = atoi(argv[4] + strlen("max-threads="));
    g_signal_connect(playbin, "element-setup", G_CALLBACK(on_element_setup), NULL);
    first = 5;
  }

  gst_element_set_state(playbin, GST_STATE_PAUSED);
  GstStateChangeReturn prerolled = gst_element_get_state(playbin, NULL, NULL, 30 * GST_SECOND);
  if (prerolled != GST_STATE_CHANGE_SUCCESS || !wait_frame(0)) {
    fprintf(stderr, "no preroll (%s)\n", gst_element_state_change_return_get_name(prerolled));
    return 1;
  }
  for (int i = first; i < argc; i++) {
    gint64 position = g_ascii_strtoll(argv[i], NULL, 10);
    guint seen;
    g_mutex_lock(&lock);
    seen = frames;
    g_mutex_unlock(&lock);
    gint64 start = g_get_monotonic_time();
    GstSeekFlags these = flags;
    if (near) {
      gint64 current = -1;
      gboolean ahead = gst_element_query_position(playbin, GST_FORMAT_TIME, &current) && current >= 0 &&
                       position >= current;
      these |= ahead ? GST_SEEK_FLAG_SNAP_AFTER : GST_SEEK_FLAG_SNAP_BEFORE;
    }
    if (!gst_element_seek(playbin, 1.0, GST_FORMAT_TIME, these, GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_SET,
                          GST_CLOCK_TIME_NONE)) {
      fprintf(stderr, "seek to %" G_GINT64_FORMAT " refused\n", position);
      return 1;
    }
    if (!wait_frame(seen)) {
      fprintf(stderr, "no frame after the seek to %" G_GINT64_FORMAT "\n", position);
      return 1;
    }
    g_mutex_lock(&lock);
    gint64 arrival = lastArrival;
    GstClockTime pts = lastPts;
    g_mutex_unlock(&lock);
    printf("seek %" G_GINT64_FORMAT " latency %.3f pts %" G_GINT64_FORMAT "\n", position, (arrival - start) / 1000.0,
           (gint64) pts);
    gst_element_get_state(playbin, NULL, NULL, 30 * GST_SECOND);
  }
  fflush(stdout);
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
  return 0;
}
