/* Audio effects: a 10-band equaliser (GStreamer's equalizer-10bands) in a bin
 * of its own, made only when the application first asks for the equaliser
 * and placed before the tempo bin in playbin's audio filter when the player
 * opens. Gains are element properties guarded by the element's own lock, so
 * they may be set from any thread while playing. */
#include "jnm_decodingplayer_audiofx.h"

#include <gst/gst.h>
#include <jni.h>

#include "jnm_bridge.h"

// Holds the optional equaliser and spectrum elements for a player and splices them into its audio
// path. Both create natives store their element in one JnmAudioFx record attached to playbin, so
// they need a playbin and share its lifetime. jnm_audiofx_chain later reads that record and wraps
// what it finds, with the tempo element, into a single filter; an element created after that call
// is not in the filter it returned. From then on bands and setGain work directly on the
// equaliser's band objects, while spectrum messages come from the bus watch through
// jnm_audiofx_on_element to the Java peer.
#define JNM_EQUALIZER_METHOD(name) Java_corvane_video_impl_gstreamer_AudioEqualizer_##name

namespace {

const char *const jnm_audiofx_key = "jnm-audiofx";
// Bounds the band index and sizes the array that bands returns, so it must match the band count of
// the element made in create.
constexpr gint JNM_EQUALIZER_BANDS = 10;

/* What the application asked for, kept on playbin until the player opens
 * (and as long as playbin lives). */
struct JnmAudioFx {
  // Both elements are held by a reference of the record's own, beside the one a bin takes, so the
  // pointers stay valid even when the bin is gone.
  GstElement *equalizer = nullptr;
  GstElement *spectrum = nullptr;
  // The VM is kept and not a JNIEnv, because an env is valid only on its own thread and the record
  // may be freed on another.
  JavaVM *vm = nullptr;
  /* The Java AudioSpectrum that hears the spectrum messages. */
  jobject spectrumPeer = nullptr;
};

// GObject runs this when playbin drops its data, on whichever thread releases the last reference.
// That thread may be unknown to Java, hence the attach before the global reference is deleted.
void jnm_audiofx_free(gpointer data)
{
  auto *fx = static_cast<JnmAudioFx *>(data);
  if (fx->equalizer != nullptr)
    gst_object_unref(fx->equalizer);
  if (fx->spectrum != nullptr)
    gst_object_unref(fx->spectrum);
  if (fx->spectrumPeer != nullptr && fx->vm != nullptr) {
    JnmScopedAttach attach(fx->vm);
    if (attach.ok())
      attach.env()->DeleteGlobalRef(fx->spectrumPeer);
  }
  delete fx;
}

// Null means either no playbin or that no effect was ever asked for; callers treat both as having
// no effects.
JnmAudioFx *jnm_audiofx_of(JnmDecodingPlayer *player)
{
  return player->playbin != nullptr
             ? static_cast<JnmAudioFx *>(g_object_get_data(G_OBJECT(player->playbin), jnm_audiofx_key))
             : nullptr;
}

// Makes the record on first use and returns the same one afterwards. The result is null only
// without a playbin, which both create natives rule out before they use it unchecked.
JnmAudioFx *jnm_audiofx_ensure(JNIEnv *env, JnmDecodingPlayer *player)
{
  JnmAudioFx *fx = jnm_audiofx_of(player);
  if (fx == nullptr && player->playbin != nullptr) {
    fx = new JnmAudioFx();
    env->GetJavaVM(&fx->vm);
    // From here playbin owns the record and frees it through jnm_audiofx_free; nobody else may
    // delete it.
    g_object_set_data_full(G_OBJECT(player->playbin), jnm_audiofx_key, fx, jnm_audiofx_free);
  }
  return fx;
}

/* audioconvert ! [equaliser] ! [spectrum] ! audioconvert: both take float
 * or 16-bit samples, and the sink gets what it negotiated. */
GstElement *jnm_audiofx_bin_new(JnmAudioFx *fx)
{
  GstElement *in = gst_element_factory_make("audioconvert", nullptr);
  GstElement *out = gst_element_factory_make("audioconvert", nullptr);
  if (in == nullptr || out == nullptr) {
    // New elements are floating and in no bin yet, so each is sunk and then released to free it.
    for (GstElement *e : {in, out})
      if (e != nullptr)
        gst_object_unref(gst_object_ref_sink(e));
    return nullptr;
  }
  GstElement *bin = gst_bin_new("jnm-audiofx");
  gst_bin_add_many(GST_BIN(bin), in, out, nullptr);
  GstElement *last = in;
  // The equaliser comes first, so the spectrum measures the sound after the gains. An absent
  // element is skipped: with the spectrum alone the chain is in, spectrum, out, and `last` always
  // names the element to link from.
  for (GstElement *e : {fx->equalizer, fx->spectrum}) {
    if (e == nullptr)
      continue;
    gst_bin_add(GST_BIN(bin), e);
    gst_element_link(last, e);
    last = e;
  }
  gst_element_link(last, out);
  GstPad *sink = gst_element_get_static_pad(in, "sink");
  GstPad *src = gst_element_get_static_pad(out, "src");
  // The ghost pads let the whole bin be linked like one element. They hold their targets
  // themselves, so the two pad references are given back below.
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
  gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
  gst_object_unref(sink);
  gst_object_unref(src);
  return bin;
}

/* Band `band` of the player's equaliser (a new reference), or null. */
GObject *jnm_audiofx_band(JnmDecodingPlayer *player, gint band)
{
  JnmAudioFx *fx = jnm_audiofx_of(player);
  // The range is checked while the index is still signed; cast first, -1 would turn into a huge
  // unsigned index.
  if (fx == nullptr || fx->equalizer == nullptr || band < 0 || band >= JNM_EQUALIZER_BANDS)
    return nullptr;
  return gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(fx->equalizer), static_cast<guint>(band));
}

/* A float[] of a spectrum message's list field, or null. */
jfloatArray jnm_audiofx_floats(JNIEnv *env, const GstStructure *s, const char *field)
{
  // The value still belongs to the message's structure, so it is neither freed here nor kept
  // beyond the message.
  const GValue *list = gst_structure_get_value(s, field);
  if (list == nullptr || !GST_VALUE_HOLDS_LIST(list))
    return nullptr;
  guint n = gst_value_list_get_size(list);
  jfloatArray array = env->NewFloatArray(static_cast<jsize>(n));
  if (array == nullptr)
    return nullptr;
  jfloat *values = env->GetFloatArrayElements(array, nullptr);
  if (values == nullptr)
    return array;
  for (guint i = 0; i < n; i++) {
    const GValue *v = gst_value_list_get_value(list, i);
    // An entry of another type becomes 0 instead of being left out, so index i in the array stays
    // entry i of the list.
    values[i] = G_VALUE_HOLDS_FLOAT(v) ? g_value_get_float(v) : 0.0f;
  }
  // Mode 0 copies the values back into the Java array and frees the buffer; without it Java might
  // see only zeros.
  env->ReleaseFloatArrayElements(array, values, 0);
  return array;
}

} // namespace

// Builds the outermost filter from what exists: without effects, or when their bin cannot be made,
// `tempo` comes back as it is, so a failure here costs the effects but not the pitch keeping. With
// effects and no tempo, the effects bin itself is the filter.
GstElement *jnm_audiofx_chain(JnmDecodingPlayer *player, GstElement *tempo)
{
  JnmAudioFx *fx = jnm_audiofx_of(player);
  if (fx == nullptr || (fx->equalizer == nullptr && fx->spectrum == nullptr))
    return tempo;
  GstElement *effects = jnm_audiofx_bin_new(fx);
  if (effects == nullptr)
    return tempo;
  if (tempo == nullptr)
    return effects;
  GstElement *chain = gst_bin_new("jnm-audio-filter");
  gst_bin_add_many(GST_BIN(chain), effects, tempo, nullptr);
  gst_element_link(effects, tempo);
  GstPad *sink = gst_element_get_static_pad(effects, "sink");
  GstPad *src = gst_element_get_static_pad(tempo, "src");
  gst_element_add_pad(chain, gst_ghost_pad_new("sink", sink));
  gst_element_add_pad(chain, gst_ghost_pad_new("src", src));
  gst_object_unref(sink);
  gst_object_unref(src);
  return chain;
}

bool jnm_audiofx_on_element(JnmDecodingPlayer *player, GstMessage *message)
{
  JnmAudioFx *fx = jnm_audiofx_of(player);
  // The source is compared by pointer, so a spectrum element elsewhere in the pipeline is not
  // mistaken for this one.
  if (fx == nullptr || fx->spectrum == nullptr || GST_MESSAGE_SRC(message) != GST_OBJECT(fx->spectrum))
    return false;
  const GstStructure *s = gst_message_get_structure(message);
  if (s == nullptr || !gst_structure_has_name(s, "spectrum"))
    return false;
  // A field missing from the message leaves its time invalid, and Java then gets 0.0. Otherwise
  // nanoseconds become seconds: 1500000000 gives 1.5.
  GstClockTime timestamp = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
  gst_structure_get_clock_time(s, "timestamp", &timestamp);
  gst_structure_get_clock_time(s, "duration", &duration);
  jnm_bridge_call_once(fx->vm, fx->spectrumPeer, "spectrum", "(DD[F[F)V",
                       [&](JNIEnv *env, jobject target, jmethodID id) {
                         JnmLocalRef magnitudes(env, jnm_audiofx_floats(env, s, "magnitude"));
                         JnmLocalRef phases(env, jnm_audiofx_floats(env, s, "phase"));
                         // Java is never called with a null array. A failed allocation leaves an
                         // exception pending, which must be cleared because no Java caller is
                         // there to take it.
                         if (!magnitudes || !phases) {
                           jnm_bridge_clear_exception(env);
                           return;
                         }
                         env->CallVoidMethod(target, id,
                                             GST_CLOCK_TIME_IS_VALID(timestamp) ? timestamp / 1e9 : 0.0,
                                             GST_CLOCK_TIME_IS_VALID(duration) ? duration / 1e9 : 0.0,
                                             magnitudes.get(), phases.get());
                       });
  return true;
}

/* Makes the equaliser (before open); false when GStreamer has none. */
JNM_EXPORT jboolean JNICALL JNM_EQUALIZER_METHOD(create)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return JNI_FALSE;
  JnmAudioFx *fx = jnm_audiofx_ensure(env, player);
  // A repeated call keeps the equaliser there is, and with it the gains already set.
  if (fx->equalizer != nullptr)
    return JNI_TRUE;
  GstElement *eq = gst_element_factory_make("equalizer-10bands", "jnm-equalizer");
  if (eq == nullptr)
    return JNI_FALSE;
  // Sinking turns the floating reference into the record's own; otherwise the bin would take it
  // over when the element is added.
  fx->equalizer = GST_ELEMENT(gst_object_ref_sink(eq));
  return JNI_TRUE;
}

/* AudioSpectrum.create(player handle, bands, interval, threshold): the
 * spectrum element, before open; `self` hears its messages. */
JNM_EXPORT jboolean JNICALL Java_corvane_video_impl_gstreamer_AudioSpectrum_create(JNIEnv *env, jobject self,
                                                                                  jobject handle, jint bands,
                                                                                  jlong intervalNanos,
                                                                                  jint threshold)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr || player->playbin == nullptr)
    return JNI_FALSE;
  JnmAudioFx *fx = jnm_audiofx_ensure(env, player);
  if (fx->spectrum == nullptr) {
    GstElement *spectrum = gst_element_factory_make("spectrum", "jnm-spectrum");
    if (spectrum == nullptr)
      return JNI_FALSE;
    fx->spectrum = GST_ELEMENT(gst_object_ref_sink(spectrum));
    // `self` is a local reference that ends with this native call, while messages arrive much
    // later on the loop thread.
    fx->spectrumPeer = env->NewGlobalRef(self);
  }
  // These arguments are variadic, so the casts must give exactly the property types, above all the
  // 64-bit interval. Magnitude and phase are both switched on because jnm_audiofx_on_element drops
  // a message that lacks either list.
  g_object_set(fx->spectrum, "bands", static_cast<guint>(bands), "interval", static_cast<guint64>(intervalNanos),
               "threshold", static_cast<gint>(threshold), "post-messages", TRUE, "message-magnitude", TRUE,
               "message-phase", TRUE, nullptr);
  return JNI_TRUE;
}

/* Centre frequency, bandwidth (Hz) and gain (dB) of each band, in order. */
JNM_EXPORT jdoubleArray JNICALL JNM_EQUALIZER_METHOD(bands)(JNIEnv *env, jclass, jobject handle)
{
  JnmDecodingPlayer *player = jnm_decodingplayer_from(env, handle);
  if (player == nullptr)
    return nullptr;
  // Three values per band, side by side: band 2 fills indices 6, 7 and 8.
  jdouble values[JNM_EQUALIZER_BANDS * 3];
  for (gint i = 0; i < JNM_EQUALIZER_BANDS; i++) {
    GObject *band = jnm_audiofx_band(player, i);
    // Without an equaliser this already happens at band 0, so Java gets null and not a partly
    // filled array.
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

// Without an equaliser, or with a band outside 0 to 9, the call has no effect and Java is not
// told.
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
