/* The seek benchmark's yardstick: plain GStreamer doing what the player does
 * for a seek while paused, and nothing more. playbin plays URI into a
 * fakesink (the decoder's own format) or, with "convert", into
 * videoconvert ! ABGR ! fakesink; it prerolls paused, then for each
 * position on the command line seeks (flushing; "exact" adds ACCURATE,
 * "key" adds KEY_UNIT, "flush" adds nothing), waits for the sink's new
 * frame, and prints
 *   seek POSITION_NS latency MS pts PTS_NS
 * then waits for the seek to settle before the next one.
 *
 *   jnm_seek_reference URI plain|convert exact|flush|key POSITION_NS...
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

int main(int argc, char **argv)
{
  if (argc < 5) {
    fprintf(stderr, "usage: %s URI plain|convert exact|flush|key POSITION_NS...\n", argv[0]);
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
  else if (strcmp(argv[3], "key") == 0)
    flags |= GST_SEEK_FLAG_KEY_UNIT;

  gst_element_set_state(playbin, GST_STATE_PAUSED);
  GstStateChangeReturn prerolled = gst_element_get_state(playbin, NULL, NULL, 30 * GST_SECOND);
  if (prerolled != GST_STATE_CHANGE_SUCCESS || !wait_frame(0)) {
    fprintf(stderr, "no preroll (%s)\n", gst_element_state_change_return_get_name(prerolled));
    return 1;
  }
  for (int i = 4; i < argc; i++) {
    gint64 position = g_ascii_strtoll(argv[i], NULL, 10);
    guint seen;
    g_mutex_lock(&lock);
    seen = frames;
    g_mutex_unlock(&lock);
    gint64 start = g_get_monotonic_time();
    if (!gst_element_seek(playbin, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_SET,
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
