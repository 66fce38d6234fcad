/* Error messages as a program can act on them: a kind (not found,
 * permission, unsupported format, network, decode, output, other) and a
 * summary that names the cause and the file, address or output concerned
 * ("No such file: /x/a.mkv", "Connection refused: 127.0.0.1:8080").
 * GStreamer's own texts name neither ("Resource not found.", "Internal data
 * stream error."); what it knows is spread over the error's domain and code,
 * the element that posted it and the debug text, and for a connection that
 * failed it knows nothing at all, so that is asked of the network here. */
#include "jnm_decodingplayer_errors.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "jnm_decodingplayer.h"
#include "jnm_decodingplayer_control.h"

namespace {

/* RAII for g_free'd strings. */
struct JnmGStr {
  gchar *s = nullptr;
  JnmGStr() = default;
  explicit JnmGStr(gchar *owned) : s(owned) {}
  ~JnmGStr() { g_free(s); }
  JnmGStr(const JnmGStr &) = delete;
  JnmGStr &operator=(const JnmGStr &) = delete;
  void reset(gchar *owned)
  {
    g_free(s);
    s = owned;
  }
  const gchar *get() const { return s; }
  explicit operator bool() const { return s != nullptr; }
};

bool jnm_errors_klass_has(GstObject *object, const char *word)
{
  if (object == nullptr || !GST_IS_ELEMENT(object))
    return false;
  const gchar *klass = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(object), GST_ELEMENT_METADATA_KLASS);
  return klass != nullptr && strstr(klass, word) != nullptr;
}

/* The media the player is on: playbin's current URI (the next item's once
 * it has switched), else the one it was opened with. */
gchar *jnm_errors_media_uri(JnmDecodingPlayer *player)
{
  gchar *uri = nullptr;
  if (player->playbin != nullptr)
    g_object_get(player->playbin, "current-uri", &uri, nullptr);
  if (uri == nullptr && player->uri != nullptr)
    uri = g_strdup(player->uri);
  return uri;
}

/* A local file as its path, anything else as its URI. */
gchar *jnm_errors_where(const gchar *uri)
{
  if (uri == nullptr)
    return g_strdup("the media");
  gchar *path = g_filename_from_uri(uri, nullptr, nullptr);
  return path != nullptr ? path : g_strdup(uri);
}

struct JnmHostPort {
  std::string host;
  int port = -1;
  std::string display() const
  {
    if (port < 0)
      return host;
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
};

/* The host and port a network URI names (the scheme's port when it names
 * none); false for URIs without a host. */
bool jnm_errors_host_port(const gchar *uri, JnmHostPort *out)
{
  if (uri == nullptr)
    return false;
  GUri *parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr)
    return false;
  const gchar *host = g_uri_get_host(parsed);
  const gchar *scheme = g_uri_get_scheme(parsed);
  bool ok = host != nullptr && *host != '\0' && g_strcmp0(scheme, "file") != 0;
  if (ok) {
    out->host = host;
    out->port = g_uri_get_port(parsed);
    if (out->port < 0) {
      if (g_ascii_strcasecmp(scheme, "http") == 0)
        out->port = 80;
      else if (g_ascii_strcasecmp(scheme, "https") == 0)
        out->port = 443;
      else if (g_ascii_strcasecmp(scheme, "rtsp") == 0)
        out->port = 554;
    }
  }
  g_uri_unref(parsed);
  return ok;
}

/* The HTTP status souphttpsrc puts in its debug text ("Forbidden (403),
 * URL: ..."), or 0. */
int jnm_errors_http_status(const gchar *debug, std::string *phrase)
{
  if (debug == nullptr)
    return 0;
  const gchar *at = strstr(debug, "), URL: ");
  if (at == nullptr || at - debug < 5 || at[-4] != '(')
    return 0;
  int status = 0;
  for (const gchar *c = at - 3; c < at; c++) {
    if (!g_ascii_isdigit(*c))
      return 0;
    status = status * 10 + (*c - '0');
  }
  const gchar *line = at - 4;
  while (line > debug && line[-1] != '\n')
    line--;
  *phrase = std::string(line, at - 4);
  while (!phrase->empty() && phrase->back() == ' ')
    phrase->pop_back();
  return status;
}

/* The last line of GStreamer's debug text: the element's own detail. */
std::string jnm_errors_debug_detail(const gchar *debug)
{
  if (debug == nullptr)
    return std::string();
  const gchar *last = strrchr(debug, '\n');
  std::string detail = last != nullptr ? last + 1 : debug;
  if (last == nullptr && strstr(debug, "(): ") != nullptr)
    return std::string();  /* only the location, no detail */
  return detail;
}

/* ---- asking the network why a connection failed ---- */

struct JnmConnectProbe {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  int resolveError = 0;  /* getaddrinfo's, 0 when the name resolved */
  int connectError = 0;  /* errno of the last connect, 0 when one succeeded */
};

void jnm_errors_probe_run(std::shared_ptr<JnmConnectProbe> probe, std::string host, int port, int timeoutMs)
{
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo *found = nullptr;
  std::string service = std::to_string(port);
  int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  int connectError = ETIMEDOUT;
  if (resolved == 0) {
    for (struct addrinfo *a = found; a != nullptr; a = a->ai_next) {
      int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) {
        connectError = errno;
        continue;
      }
      int r = connect(fd, a->ai_addr, a->ai_addrlen);
      if (r == 0) {
        connectError = 0;
      } else if (errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) == 1) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          connectError = err;
        } else {
          connectError = ETIMEDOUT;
        }
      } else {
        connectError = errno;
      }
      close(fd);
      if (connectError == 0)
        break;
    }
    freeaddrinfo(found);
  }
  std::lock_guard<std::mutex> hold(probe->lock);
  probe->resolveError = resolved;
  probe->connectError = resolved == 0 ? connectError : 0;
  probe->finished = true;
  probe->done.notify_all();
}

/* Why a connection to `where` fails, in a few words ("Connection refused"),
 * found by connecting to it once more. On a thread of its own, so that a
 * name that takes long to resolve keeps the loop thread waiting no more
 * than the bound. */
std::string jnm_errors_connection_cause(const JnmHostPort &where)
{
  if (where.port <= 0)
    return "Cannot connect";
  const int timeoutMs = 2000;
  auto probe = std::make_shared<JnmConnectProbe>();
  try {
    std::thread(jnm_errors_probe_run, probe, where.host, where.port, timeoutMs).detach();
  } catch (const std::system_error &) {
    return "Cannot connect";
  }
  std::unique_lock<std::mutex> hold(probe->lock);
  if (!probe->done.wait_for(hold, std::chrono::milliseconds(timeoutMs + 1000), [&] { return probe->finished; }))
    return "No answer from the server";
  if (probe->resolveError != 0)
    return "Host not found";
  switch (probe->connectError) {
  case 0:
    return "The server closed the connection";
  case ECONNREFUSED:
    return "Connection refused";
  case ETIMEDOUT:
    return "Connection timed out";
  case EHOSTUNREACH:
    return "Host unreachable";
  case ENETUNREACH:
    return "Network unreachable";
  default:
    return std::string("Cannot connect (") + g_strerror(probe->connectError) + ")";
  }
}

/* ---- classification ---- */

gchar *jnm_errors_summary(const std::string &cause, const std::string &where, const std::string &detail = "")
{
  std::string s = cause + ": " + where;
  if (!detail.empty())
    s += " (" + detail + ")";
  return g_strdup(s.c_str());
}

bool jnm_errors_is(const GError *error, GQuark domain, gint code)
{
  return error != nullptr && error->domain == domain && error->code == code;
}

JnmErrorKind jnm_errors_from_network(GstObject *source, const GError *error, const gchar *debug,
                                     const gchar *uri, const JnmHostPort &hp, gchar **summary)
{
  std::string phrase;
  int status = jnm_errors_http_status(debug, &phrase);
  std::string url = uri != nullptr ? uri : hp.display();
  if (status >= 300 && status < 400) {
    *summary = jnm_errors_summary("Too many redirects", hp.display());
    return JNM_ERROR_NETWORK;
  }
  if (status == 401 || status == 403 || status == 407) {
    *summary = jnm_errors_summary("Access denied", url, "HTTP " + std::to_string(status) + " " + phrase);
    return JNM_ERROR_PERMISSION;
  }
  if (status == 404 || status == 410) {
    *summary = jnm_errors_summary("Not found", url, "HTTP " + std::to_string(status) + " " + phrase);
    return JNM_ERROR_NOT_FOUND;
  }
  if (status >= 400) {
    *summary = jnm_errors_summary(status >= 500 ? "Server error" : "Request refused", hp.display(),
                                  "HTTP " + std::to_string(status) + " " + phrase);
    return JNM_ERROR_NETWORK;
  }
  if (jnm_errors_is(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND)) {
    *summary = jnm_errors_summary("Not found", url);
    return JNM_ERROR_NOT_FOUND;
  }
  if (jnm_errors_is(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED)) {
    *summary = jnm_errors_summary("Access denied", url);
    return JNM_ERROR_PERMISSION;
  }
  gint64 delivered = 0;
  if (source != nullptr && GST_IS_ELEMENT(source) &&
      gst_element_query_position(GST_ELEMENT(source), GST_FORMAT_BYTES, &delivered) && delivered > 0) {
    *summary = jnm_errors_summary("Connection lost", hp.display());
    return JNM_ERROR_NETWORK;
  }
  *summary = jnm_errors_summary(jnm_errors_connection_cause(hp), hp.display());
  return JNM_ERROR_NETWORK;
}

}  // namespace

JnmErrorKind jnm_decodingplayer_errors_classify(JnmDecodingPlayer *player, GstMessage *message,
                                                const GError *error, const gchar *debug, const gchar *text,
                                                gchar **summary)
{
  GstObject *origin = GST_MESSAGE_SRC(message);
  JnmGStr uri(jnm_errors_media_uri(player));
  JnmGStr whereText(jnm_errors_where(uri.get()));
  std::string where = whereText.get();
  const gchar *said = text != nullptr ? text : (error != nullptr ? error->message : "");

  if (error != nullptr && error->domain == jnm_decodingplayer_network_error_quark()) {
    *summary = g_strdup(error->message);
    return JNM_ERROR_NETWORK;
  }
  /* A stream whose server went away mid-stream (RTSP, an adaptive stream's
   * fragments), which GStreamer tells apart from nothing else: asking the
   * server again would only find it gone, or back. */
  JnmGStr lost(jnm_decodingplayer_network_error_text(player, message, error, debug));
  JnmHostPort lostFrom;
  if (lost && jnm_errors_host_port(uri.get(), &lostFrom)) {
    *summary = jnm_errors_summary("Connection lost", lostFrom.display());
    return JNM_ERROR_NETWORK;
  }
  if (jnm_errors_is(error, GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN) ||
      jnm_errors_is(error, GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND)) {
    std::string missing;
    const gchar *named = strstr(said, "Missing: ");
    if (named != nullptr) {
      missing = named + strlen("Missing: ");
      if (!missing.empty() && missing.back() == '.')
        missing.pop_back();
    }
    *summary = jnm_errors_summary("No decoder", where, missing);
    return JNM_ERROR_UNSUPPORTED_FORMAT;
  }
  if (jnm_errors_is(error, GST_STREAM_ERROR, GST_STREAM_ERROR_TYPE_NOT_FOUND) ||
      jnm_errors_is(error, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE)) {
    *summary = jnm_errors_summary("Unknown media format", where);
    return JNM_ERROR_UNSUPPORTED_FORMAT;
  }
  if (jnm_errors_klass_has(origin, "Sink")) {
    const gchar *name = gst_element_class_get_metadata(GST_ELEMENT_GET_CLASS(origin), GST_ELEMENT_METADATA_LONGNAME);
    *summary = jnm_errors_summary("Output failed", name != nullptr ? name : GST_OBJECT_NAME(origin),
                                  error != nullptr ? error->message : "");
    return JNM_ERROR_OUTPUT;
  }
  if (jnm_errors_klass_has(origin, "Source") || (error != nullptr && error->domain == GST_RESOURCE_ERROR)) {
    JnmHostPort hp;
    if (jnm_errors_host_port(uri.get(), &hp))
      return jnm_errors_from_network(origin, error, debug, uri.get(), hp, summary);
    std::string detail = jnm_errors_debug_detail(debug);
    bool denied = jnm_errors_is(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED) ||
                  detail.find("Permission denied") != std::string::npos;
    if (denied) {
      *summary = jnm_errors_summary("Permission denied", where);
      return JNM_ERROR_PERMISSION;
    }
    if (jnm_errors_is(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND) ||
        detail.find("No such file") != std::string::npos) {
      *summary = jnm_errors_summary("No such file", where);
      return JNM_ERROR_NOT_FOUND;
    }
    if (error != nullptr && error->domain == GST_RESOURCE_ERROR) {
      *summary = jnm_errors_summary("Cannot read", where, detail.empty() ? said : detail);
      return JNM_ERROR_OTHER;
    }
  }
  if (error != nullptr && error->domain == GST_STREAM_ERROR &&
      (error->code == GST_STREAM_ERROR_DECODE || error->code == GST_STREAM_ERROR_DEMUX ||
       error->code == GST_STREAM_ERROR_FAILED || error->code == GST_STREAM_ERROR_FORMAT ||
       error->code == GST_STREAM_ERROR_DECRYPT || error->code == GST_STREAM_ERROR_DECRYPT_NOKEY)) {
    std::string detail = jnm_errors_debug_detail(debug);
    if (detail.empty() || detail.rfind("streaming stopped", 0) == 0)
      detail = said;
    *summary = jnm_errors_summary("Cannot decode", where, detail);
    return JNM_ERROR_DECODE;
  }
  *summary = jnm_errors_summary(said, where);
  return JNM_ERROR_OTHER;
}

void jnm_decodingplayer_errors_report(JnmDecodingPlayer *player, GstMessage *message, const GError *error,
                                      const gchar *debug, const gchar *text)
{
  /* Only the error that reaches Java as error(String) has a PlayerError:
   * the loop thread alone reports errors, so no other can come between
   * this check and that call. */
  if (player->vm == nullptr || jnm_decodingplayer_control_failed(player))
    return;
  JnmScopedAttach attach(player->vm);
  if (!attach.ok())
    return;
  JNIEnv *env = attach.env();
  JnmLocalRef target(env, jnm_decodingplayer_peer(env, player));
  if (!target)
    return;
  JnmLocalRef cls(env, env->GetObjectClass(target.get()));
  jmethodID method = cls ? env->GetMethodID(static_cast<jclass>(cls.get()), "playerError",
                                            "(ILjava/lang/String;Ljava/lang/String;)V")
                         : nullptr;
  if (method == nullptr) {
    /* A Java half without it hears only error(String), as it always did. */
    env->ExceptionClear();
    return;
  }
  gchar *summary = nullptr;
  JnmErrorKind kind = jnm_decodingplayer_errors_classify(player, message, error, debug, text, &summary);
  JnmGStr owned(summary);
  JnmGStr uri(jnm_errors_media_uri(player));
  JnmLocalRef jsummary(env, jnm_bridge_jstring_from_utf8(env, summary != nullptr ? summary : ""));
  JnmLocalRef juri(env, uri ? jnm_bridge_jstring_from_utf8(env, uri.get()) : nullptr);
  if (!jsummary || env->ExceptionCheck()) {
    jnm_bridge_clear_exception(env);
    return;
  }
  {
    JnmCallbackScope scope;
    env->CallVoidMethod(target.get(), method, static_cast<jint>(kind), jsummary.get(), juri.get());
  }
  jnm_bridge_clear_exception(env);
}
