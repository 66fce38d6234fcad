/* Audio effects: a 10-band equaliser (GStreamer's equalizer-10bands) in a bin
 * of its own, made only when the application first asks for the equaliser
 * and placed before the tempo bin in playbin's audio filter when the player
 * opens. Gains are element properties guarded by the element's own lock, so
 * they may be set from any thread while playing. */
#include "jnm_decodingplayer_audiofx.h"

#include <gst/gst.h>
#include <jni.h>

#include "jnm_bridge.h"

#define JNM_EQUALIZER_METHOD(name) Java_corvane_video_impl_gstreamer_AudioEqualizer_##name

namespace {

const char *const jnm_audiofx_key = "jnm-audiofx";
constexpr gint JNM_EQUALIZER_BANDS = 10;

GstElement *jnm_audiofx_of(JnmDecodingPlayer *player)
{
  return player->playbin != nullptr
             ? static_cast<GstElement *>(g_object_get_data(G_OBJECT(player->playbin), jnm_audiofx_key))
             : nullptr;
}

/* audioconvert ! equalizer-10bands ! audioconvert: the equaliser takes
 * float or 16-bit samples, and the sink gets what it negotiated. */
GstElement *jnm_audiofx_bin_new()
{
  GstElement *in = gst_element_factory_make("audioconvert", nullptr);
  GstElement *eq = gst_element_factory_make("equalizer-10bands", "jnm-equalizer");
  GstElement *out = gst_element_factory_make("audioconvert", nullptr);
  if (in == nullptr || eq == nullptr || out == nullptr) {
    for (GstElement *e : {in, eq, out})
      if (e != nullptr)
        gst_object_unref(gst_object_ref_sink(e));
    return nullptr;
  }
  GstElement *bin = gst_bin_new("jnm-audiofx");
  gst_bin_add_many(GST_BIN(bin), in, eq, out, nullptr);
  gst_element_link_many(in, eq, out, nullptr);
  GstPad *sink = gst_element_get_static_pad(in, "sink");
  GstPad *src = gst_element_get_static_pad(out, "src");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
  gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
  gst_object_unref(sink);
  gst_object_unref(src);
  return bin;
}

/* Band `band` of the player's equaliser (a new reference), or null. */
GObject *jnm_audiofx_band(JnmDecodingPlayer *player, gint band)
{
  GstElement *fx = jnm_audiofx_of(player);
  if (fx == nullptr || band < 0 || band >= JNM_EQUALIZER_BANDS)
    return nullptr;
  GstElement *eq = gst_bin_get_by_name(GST_BIN(fx), "jnm-equalizer");
  if (eq == nullptr)
    return nullptr;
  GObject *child = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(eq), static_cast<guint>(band));
  gst_object_unref(eq);
  return child;
}

} // namespace

GstElement *jnm_audiofx_chain(JnmDecodingPlayer *player, GstElement *tempo)
{
  GstElement *fx = jnm_audiofx_of(player);
  if (fx == nullptr)
    return tempo;
  GstElement *chain = gst_bin_new("jnm-audio-filter");
  gst_bin_add(GST_BIN(chain), fx); /* a reference of the chain's own */
  GstElement *last = fx;
  if (tempo != nullptr) {
    gst_bin_add(GST_BIN(chain), tempo);
    gst_element_link(fx, tempo);
    last = tempo;
  }
  GstPad *sink = gst_element_get_static_pad(fx, "sink");
  GstPad *src = gst_element_get_static_pad(last, "src");
  gst_element_add_pad(chain, gst_ghost_pad_new("sink", sink));
  gst_element_add_pad(chain, gst_ghost_pad_new("src", src));
  gst_object_unref(sink);
  gst_object_unref(src);
  return chain;
}

/* Makes the equaliser (before open); false when GStreamer has none. */
JNM_EXPORT jboolean JNICALL JNM_EQUALIZER_METHOD(create)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return JNI_FALSE;
  if (jnm_audiofx_of(player) != nullptr)
    return JNI_TRUE;
  GstElement *fx = jnm_audiofx_bin_new();
  if (fx == nullptr)
    return JNI_FALSE;
  g_object_set_data_full(G_OBJECT(player->playbin), jnm_audiofx_key, gst_object_ref_sink(fx), gst_object_unref);
  return JNI_TRUE;
}

/* Centre frequency, bandwidth (Hz) and gain (dB) of each band, in order. */
JNM_EXPORT jdoubleArray JNICALL JNM_EQUALIZER_METHOD(bands)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return nullptr;
  jdouble values[JNM_EQUALIZER_BANDS * 3];
  for (gint i = 0; i < JNM_EQUALIZER_BANDS; i++) {
    GObject *band = jnm_audiofx_band(player, i);
    if (band == nullptr)
      return nullptr;
    gdouble freq = 0, width = 0, gain = 0;
    g_object_get(band, "freq", &freq, "bandwidth", &width, "gain", &gain, nullptr);
    g_object_unref(band);
    values[i * 3] = freq;
    values[i * 3 + 1] = width;
    values[i * 3 + 2] = gain;
  }
  jdoubleArray array = env->NewDoubleArray(JNM_EQUALIZER_BANDS * 3);
  if (array != nullptr)
    env->SetDoubleArrayRegion(array, 0, JNM_EQUALIZER_BANDS * 3, values);
  return array;
}

JNM_EXPORT void JNICALL JNM_EQUALIZER_METHOD(setGain)(JNIEnv *env, jclass, jobject handle, jint band, jdouble gain)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return;
  GObject *child = jnm_audiofx_band(player, band);
  if (child == nullptr)
    return;
  g_object_set(child, "gain", gain, nullptr);
  g_object_unref(child);
}
