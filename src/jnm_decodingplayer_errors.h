/* What kind of failure an error message is, told to Java as a PlayerError
 * (jnm_decodingplayer_errors.cpp), and the network watchdog that turns a
 * stream that stopped moving into one (jnm_decodingplayer_network.cpp). */
#ifndef JNM_DECODINGPLAYER_ERRORS_H
#define JNM_DECODINGPLAYER_ERRORS_H

#include <gst/gst.h>

struct JnmDecodingPlayer;

/* PlayerError.Kind, by ordinal. */
enum JnmErrorKind {
  JNM_ERROR_NOT_FOUND = 0,
  JNM_ERROR_PERMISSION = 1,
  JNM_ERROR_UNSUPPORTED_FORMAT = 2,
  JNM_ERROR_NETWORK = 3,
  JNM_ERROR_DECODE = 4,
  JNM_ERROR_OUTPUT = 5,
  JNM_ERROR_OTHER = 6,
};

/* The bus watch's error handler, on the loop thread, before the error of a
 * failure reaches Java as error(String): for the first error of a failure
 * only, classifies it and calls the Java player's playerError(int, String,
 * String), if its class has one (looked up quietly: a class without it sees
 * nothing of this). `text` is the text error(String) is about to receive. */
void jnm_decodingplayer_errors_report(JnmDecodingPlayer *player, GstMessage *message, const GError *error,
                                      const gchar *debug, const gchar *text);

/* Classifies an error message; `*summary` gets a new string that names the
 * cause and the file, address or output concerned (free with g_free). */
JnmErrorKind jnm_decodingplayer_errors_classify(JnmDecodingPlayer *player, GstMessage *message,
                                                const GError *error, const gchar *debug, const gchar *text,
                                                gchar **summary);

/* The domain of the errors the network watchdog posts: their message is
 * the summary already. */
GQuark jnm_decodingplayer_network_error_quark(void);
enum JnmNetworkError {
  JNM_NETWORK_ERROR_STALLED = 1,
};

/* From the player's init, once playbin exists. */
void jnm_decodingplayer_network_init(JnmDecodingPlayer *player);

/* Loop thread, from the bus watch before anything else sees `message`: true
 * when the message is to be dropped (the end of stream that rtspsrc makes
 * of a server that went away, after the error that says so). */
bool jnm_decodingplayer_network_on_message(JnmDecodingPlayer *player, GstMessage *message);

/* A clearer text for an error of a lost network stream (an RTSP server or
 * an adaptive stream's fragment server that went away), or null to keep
 * GStreamer's; free with g_free. */
gchar *jnm_decodingplayer_network_error_text(JnmDecodingPlayer *player, GstMessage *message, const GError *error,
                                             const gchar *debug);

/* False for a seek the source cannot carry out now (RTSP while it is not
 * playing, or a live RTSP stream): it is refused instead of stalling. */
bool jnm_decodingplayer_network_seek_allowed(JnmDecodingPlayer *player);

/* Whether the current source is rtspsrc (any thread). */
bool jnm_decodingplayer_network_is_rtsp(JnmDecodingPlayer *player);

/* The network timeout in milliseconds (0 turns the watchdog off). */
void jnm_decodingplayer_network_set_timeout(JnmDecodingPlayer *player, gint64 millis);

#endif
