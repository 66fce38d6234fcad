/* Test hook: what GStreamer says about a stream format, for checking the
 * player's install hints against the plugins actually on this machine: the
 * description a missing-plugin message would carry, and the plugin files of
 * the decoders, demuxers and parsers that accept the format. */
#include <jni.h>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

/* Caps strings, descriptions and plugin paths are ASCII here; the strings
 * still cross as UTF-16 so that nothing is misread if one is not. */
static GstCaps *jnm_codechooks_caps(JNIEnv *env, jstring text)
{
  const jchar *chars = env->GetStringChars(text, nullptr);
  if (chars == nullptr)
    return nullptr;
  gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(chars), env->GetStringLength(text),
                                nullptr, nullptr, nullptr);
  env->ReleaseStringChars(text, chars);
  GstCaps *caps = utf8 != nullptr ? gst_caps_from_string(utf8) : nullptr;
  g_free(utf8);
  return caps;
}

static jstring jnm_codechooks_string(JNIEnv *env, const gchar *utf8)
{
  glong length = 0;
  gunichar2 *utf16 = g_utf8_to_utf16(utf8, -1, nullptr, &length, nullptr);
  if (utf16 == nullptr)
    return nullptr;
  jstring result = env->NewString(reinterpret_cast<const jchar *>(utf16), static_cast<jsize>(length));
  g_free(utf16);
  return result;
}

extern "C" JNIEXPORT jstring JNICALL
Java_corvane_video_impl_gstreamer_testing_CodecHooks_decoderDescription(JNIEnv *env, jclass, jstring text)
{
  GstCaps *caps = jnm_codechooks_caps(env, text);
  if (caps == nullptr)
    return nullptr;
  gchar *description = gst_pb_utils_get_decoder_description(caps);
  gst_caps_unref(caps);
  jstring result = description != nullptr ? jnm_codechooks_string(env, description) : nullptr;
  g_free(description);
  return result;
}

extern "C" JNIEXPORT jobjectArray JNICALL
Java_corvane_video_impl_gstreamer_testing_CodecHooks_pluginFilesFor(JNIEnv *env, jclass, jstring text)
{
  GstCaps *caps = jnm_codechooks_caps(env, text);
  if (caps == nullptr)
    return nullptr;
  GList *all = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_DEMUXER | GST_ELEMENT_FACTORY_TYPE_PARSER,
      GST_RANK_MARGINAL);
  GList *accepting = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  gst_plugin_feature_list_free(all);
  gst_caps_unref(caps);

  jobjectArray files = nullptr;
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass != nullptr) {
    files = env->NewObjectArray(static_cast<jsize>(g_list_length(accepting)), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
  }
  jsize i = 0;
  for (GList *l = accepting; l != nullptr && files != nullptr; l = l->next, i++) {
    GstPlugin *plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(l->data));
    const gchar *file = plugin != nullptr ? gst_plugin_get_filename(plugin) : nullptr;
    jstring name = jnm_codechooks_string(env, file != nullptr ? file : "");
    env->SetObjectArrayElement(files, i, name);
    env->DeleteLocalRef(name);
    if (plugin != nullptr)
      gst_object_unref(plugin);
  }
  gst_plugin_feature_list_free(accepting);
  return files;
}
