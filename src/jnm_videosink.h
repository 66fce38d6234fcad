/* The frame sinks: JnmVideoSink hands every frame to its player as packed
 * ABGR (converting on the way when the stream comes in another format), and
 * JnmDirectSink hands Java the decoded frame's own memory. */
#ifndef JNM_VIDEOSINK_H
#define JNM_VIDEOSINK_H

#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>

#include "jnm_decodingplayer.h"

G_BEGIN_DECLS

#define JNM_TYPE_VIDEOSINK (jnm_videosink_get_type())
#define JNM_TYPE_DIRECTSINK (jnm_directsink_get_type())

/* Frames are packed 32-bit ABGR: the bytes alpha, blue, green, red for each
 * pixel, rows of exactly 4 × width bytes (a 4-byte pixel never needs row
 * padding), so Java sizes its array from the caps' width and height alone.
 * In memory this is Java's TYPE_4BYTE_ABGR, which Java 2D draws with its
 * native loops; a BGRx array would only fit a custom image type that Java 2D
 * converts pixel by pixel at every draw. Sources without alpha arrive with
 * alpha 255. */
#define JNM_VIDEOSINK_FORMAT "ABGR"

/* Tells the render of a frame that was just prerolled from a new frame:
 * GstBaseSink shows the preroll buffer once to preroll and again when the
 * pipeline goes to PLAYING, and Java must hear of each frame once. */
struct JnmShownFrame {
  const GstBuffer *prerolled;
  GstClockTime pts;
};

/* Converts frames into a Java array in one pass, written straight into the
 * array: the byte[] sink's frames of another format than ABGR (on two
 * threads), and DirectFrame.copyToRgb's pictures. */
struct JnmFrameConversion {
  GstVideoConverter *converter;
  GstVideoInfo in;
  GstVideoInfo out;
};

/* A conversion from `in` into `format` at width x height, keeping the frame
 * rate and pixel aspect; `config` is the converter's and is taken. Null
 * when GStreamer cannot convert it. */
JnmFrameConversion *jnm_videosink_conversion_new(const GstVideoInfo *in, GstVideoFormat format, gint width,
                                                 gint height, GstStructure *config);
/* Frees a conversion; null is ignored. */
void jnm_videosink_conversion_free(JnmFrameConversion *conversion);

/* Frames a frame sink dropped for lateness since it was made: the base
 * class's count starts again at every flush and every pause, so what it
 * had counted by then is kept here. Under the object lock. */
struct JnmDropCount {
  guint64 beforeFlush;
};

/* The frame sinks' event handler: keeps the drop count across a flush,
 * then hands `event` to the base class. */
gboolean jnm_videosink_count_event(GstBaseSink *sink, JnmDropCount *drops, GstEvent *event,
                                   gboolean (*parent)(GstBaseSink *, GstEvent *));
/* The frame sinks' state change: keeps the drop count across a pause. */
GstStateChangeReturn jnm_videosink_count_state_change(GstElement *sink, JnmDropCount *drops,
                                                      GstStateChange transition,
                                                      GstStateChangeReturn (*parent)(GstElement *, GstStateChange));
/* Frames `sink` (any video sink) dropped for lateness: since it was made
 * for a frame sink, since the last flush or pause for any other. */
guint64 jnm_videosink_dropped(GstElement *sink);

struct JnmVideoSink {
  GstVideoSink parent;
  /* The owning player, a reference: a streaming thread that is still
   * inside the sink can always reach it. Dropped when the sink goes. */
  JnmDecodingPlayer *player;
  JnmShownFrame shown;
  /* Set while the negotiated format is not ABGR. Streaming thread only. */
  JnmFrameConversion *conversion;
  JnmDropCount drops;
};

struct JnmVideoSinkClass {
  GstVideoSinkClass parent_class;
};

GType jnm_videosink_get_type(void);

/* A new floating sink bound to `player`. */
GstElement *jnm_videosink_new(JnmDecodingPlayer *player);

/* JnmDirectSink: maps each frame and calls the Java player with direct
 * byte buffers over its planes; nothing is copied. */
struct JnmDirectSink {
  GstVideoSink parent;
  JnmDecodingPlayer *player;  /* a reference, as in JnmVideoSink */
  /* What the sink accepts: one format, or any raw video in system memory. */
  GstCaps *caps;
  GstVideoInfo info;
  gboolean hasInfo;
  jmethodID formatMethod;
  jmethodID frameMethod;
  /* The cached environment of the frame path (streaming thread only). */
  pthread_t renderThread;
  JNIEnv *renderEnv;
  JnmShownFrame shown;
  /* The last conversion DirectFrame.copyToRgb asked for, kept for the next
   * frame. Streaming thread only; dropped at a new format. */
  JnmFrameConversion *rgb;
  JnmDropCount drops;
};

/* What a frame in a direct-output call is to Java, for copyToRgb: valid for
 * the length of the call only. */
struct JnmDirectCall {
  JnmDirectSink *sink;
  GstVideoFrame *frame;
};

struct JnmDirectSinkClass {
  GstVideoSinkClass parent_class;
};

GType jnm_directsink_get_type(void);

/* A new floating direct sink bound to `player`, for frames in `format` (a
 * GStreamer format name) or, with null, in whatever format the decoder
 * gives. The method ids are looked up on `env`'s thread; null when the Java
 * player lacks them. */
GstElement *jnm_directsink_new(JNIEnv *env, JnmDecodingPlayer *player, const char *format);

/* The preroll/render pair of a frame sink: whether this render repeats the
 * frame that was just prerolled. */
void jnm_videosink_note_preroll(JnmShownFrame *shown, GstBuffer *buffer);
/* Both frame sinks send no QoS upstream (see the definition for why). */
void jnm_videosink_disable_qos(GstBaseSink *sink);
bool jnm_videosink_is_repeat(JnmShownFrame *shown, GstBuffer *buffer);

/* Answers an allocation query with a new JnmFramePool for its caps (none
 * when the caps are not raw video or no pool is asked for): the direct
 * sink's. */
void jnm_videosink_propose_pool(GstQuery *query);

/* The ABGR sink's frame handler (jnm_decodingplayer_frames.cpp): the frame
 * copied, or converted, into the Java array, then render(pts). */
GstFlowReturn jnm_decodingplayer_deliver_frame(JnmDecodingPlayer *player, GstBuffer *buffer,
                                               const JnmFrameConversion *conversion);

/* Converts the mapped frame `in` with `conversion` straight into the Java
 * array (an int array when `intArray`, else a byte array), whose length is
 * the converted frame's size. False when nothing could be converted. */
bool jnm_decodingplayer_convert_into(JNIEnv *env, jarray array, bool intArray, const GstVideoFrame *in,
                                     const JnmFrameConversion *conversion);

/* The overlay sink to use in place of `xvimagesink` (floating, or null):
 * that sink when it can open its output, else an ximagesink that can, else
 * `xvimagesink` still. Returns a reference of the caller's
 * (jnm_decodingplayer_overlay.cpp). */
GstElement *jnm_decodingplayer_overlay_usable_sink(GstElement *xvimagesink);

G_END_DECLS

#endif
