/* Decoder choice for throughput: where frames are taken as fast as they
 * decode (the every-frame mode, the frame grabber), the video decoder that
 * runs on several threads is preferred over one that runs on one, and it is
 * given a thread for every processor the process may run on. Clocked
 * playback keeps GStreamer's own choice of decoder; a libav one gets the
 * same thread count there (libav's own would count every processor of the
 * machine). */
#ifndef JNM_DECODINGPLAYER_DECODERS_H
#define JNM_DECODINGPLAYER_DECODERS_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* A decodebin "autoplug-sort" handler: threaded video decoders first, the
 * rest in the order given. Returns a new array, or null to keep it. */
GValueArray *jnm_decoders_sort_for_throughput(GstElement *bin, GstPad *pad, GstCaps *caps, GValueArray *factories,
                                              gpointer data);

/* Gives `element`, when it is a video decoder with a thread setting, one
 * thread per usable processor; other elements are left alone. */
void jnm_decoders_configure_for_throughput(GstElement *element);

/* Watches the decoders `playbin` makes from now on: records the video
 * decoder's name for jnm_decoders_describe, gives a libav one its thread
 * count and, while throughput is on, chooses and sets it up for
 * throughput. Idempotent. */
void jnm_decoders_watch(GstElement *playbin);

/* Turns the throughput choice on or off for the decoders made from now on
 * (the next media; a decoder that exists already stays as it is). */
void jnm_decoders_set_throughput(GstElement *playbin, gboolean throughput);

/* Records `element`, when it is a video decoder, as the last one made for
 * `owner` (a playbin or a grabber's pipeline), for jnm_decoders_describe. */
void jnm_decoders_note(GObject *owner, GstElement *element);

/* "factory property=value" of the video decoder noted last for `owner` (its
 * thread setting, where it has one), or null before any; free with g_free. */
gchar *jnm_decoders_describe(GstElement *owner);

G_END_DECLS

#endif
