/*
 * Serves kvhost's HTTP API with libmicrohttpd. start binds its own listening socket and hands it
 * to a daemon that runs one thread per connection. AccessHandler collects each request body into a
 * RequestState, then passes the method, path, "name" query parameter and body to handle. handle
 * checks the path and method and then asks the dispatcher, the loader, the pushed store or
 * HostMetrics for the answer. Every answer is a Response that Send queues; Completed frees the
 * per-request state when libmicrohttpd ends the request.
 */
#include "http_api.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "json_codec.h"
#include "kv_inet.h"
#include "kv_log.h"
#include "kv_message.h"
#include "kv_strings.h"

static const wchar_t* const LOG_TAG = L"kvhost";
// This is the cap on a request body, 1 MiB. It is enforced in AccessHandler, which turns a larger
// body into a 413.
static const size_t MAX_BODY = 1024 * 1024;

namespace {

// Dump takes ownership of j and releases it after serialising, so callers pass new references
// straight from json_pack.
std::string Dump(json_t* j) {
  std::string s = JsonText(j);
  json_decref(j);
  return s;
}

// The body is {"error": message} with the given HTTP status.
HttpApi::Response Error(unsigned int status, const std::string& message) {
  // Messages quote the request, which may hold any bytes; JSON strings must be valid UTF-8.
  return {status, Dump(json_pack("{s:s}", "error", ToUtf8(FromUtf8(message.c_str()).c_str()).c_str()))};
}

// "reason" only when there is one, so answers to callers that ignore it stay as they were.
HttpApi::Response Result(MetricResult r, json_t* extra, const std::wstring& reason) {
  // The query answer always carries "result". The keys of extra, such as "value", "values" or the
  // table's "columns" and "rows", are merged into the same object, and json_object_update_new
  // consumes extra.
  json_t* o = json_pack("{s:o}", "result", json_string(ToUtf8(MetricResultName(r)).c_str()));
  if (extra != nullptr) json_object_update_new(o, extra);
  if (!reason.empty()) json_object_set_new(o, "reason", json_string(ToUtf8(reason.c_str()).c_str()));
  return {200, Dump(o)};
}

// One RequestState exists per request. AccessHandler creates it on the first callback and
// Completed deletes it.
struct RequestState {
  std::string body;
  bool tooLarge = false;
};

MHD_Result Send(MHD_Connection* connection, const HttpApi::Response& r) {
  // MUST_COPY makes libmicrohttpd keep its own copy of the body, so r may go away as soon as Send
  // returns.
  MHD_Response* resp =
      MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(resp, "Content-Type", r.contentType);
  MHD_Result ret = MHD_queue_response(connection, r.status, resp);
  // Destroying right after queueing only drops this reference; the queued response lives on inside
  // libmicrohttpd until it is sent.
  MHD_destroy_response(resp);
  return ret;
}

// libmicrohttpd calls this when a request ends for any reason, including aborted connections, so
// the state allocated by AccessHandler is never left behind.
void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<RequestState*>(*state);
  *state = nullptr;
}

}  // namespace

HttpApi::Response HttpApi::metric(const std::wstring& name) const {
  std::wstring value, reason;
  MetricResult r = m_dispatcher.getMetric(name.c_str(), &value, &reason);
  // "value" appears only on Success. Other results carry just "result" and possibly "reason".
  return Result(r, r == MetricResult::Success ? json_pack("{s:s}", "value", ToUtf8(value.c_str()).c_str()) : nullptr,
                reason);
}

HttpApi::Response HttpApi::list(const std::wstring& name) const {
  StringList values;
  std::wstring reason;
  MetricResult r = m_dispatcher.getList(name.c_str(), &values, &reason);
  json_t* a = json_array();
  if (r == MetricResult::Success)
    for (int i = 0; i < values.size(); i++) json_array_append_new(a, json_string(ToUtf8(values.get(i)).c_str()));
  // "values" is always present, and it is an empty array when the result is not Success.
  return Result(r, json_pack("{s:o}", "values", a), reason);
}

HttpApi::Response HttpApi::table(const std::wstring& name) const {
  Table t;
  std::wstring reason;
  MetricResult r = m_dispatcher.getTable(name.c_str(), &t, &reason);
  return Result(r, r == MetricResult::Success ? TableToJson(t) : nullptr, reason);
}

HttpApi::Response HttpApi::command(const std::string& body) const {
  json_error_t err;
  json_t* req = json_loadb(body.data(), body.size(), 0, &err);
  // err.text is jansson's description of where the parse failed.
  if (req == nullptr) return Error(400, std::string("bad JSON: ") + err.text);
  json_t* code = json_object_get(req, "code");
  // The code must fit in 16 bits, so 70000 or -1 gives a 400 before any message is built.
  if (!json_is_integer(code) || json_integer_value(code) < 0 || json_integer_value(code) > 0xFFFF) {
    json_decref(req);
    return Error(400, "\"code\" must be an integer command code (0 to 65535)");
  }
  KVCPMessage request(static_cast<uint16_t>(json_integer_value(code)), 1);
  std::string error;
  // A request without "fields" is accepted; FieldsFromJson treats a missing array as no fields.
  if (!FieldsFromJson(json_object_get(req, "fields"), &request, &error)) {
    json_decref(req);
    return Error(400, error);
  }
  // req is released only after FieldsFromJson has run, because the values from json_object_get are
  // borrowed from req and live only as long as it does.
  json_decref(req);
  // The response message carries the request's id.
  KVCPMessage response(29, request.getId());
  bool handled = m_dispatcher.executeCommand(request.getCode(), &request, &response);
  // When no handler took the command, "fields" is an empty array rather than being left out.
  return {200, Dump(json_pack("{s:b, s:o}", "handled", handled ? 1 : 0, "fields",
                              handled ? FieldsToJson(response) : json_array()))};
}

HttpApi::Response HttpApi::handle(const std::string& method, const std::string& path, const std::string& nameParam,
                                  bool hasName, const std::string& body) const {
  bool isQuery = path == "/v1/metric" || path == "/v1/list" || path == "/v1/table";
  bool known = isQuery || path == "/v1/modules" || path == "/v1/pushed" || path == "/v1/command" || path == "/metrics";
  // Unknown paths are rejected before the method is checked, so a wrong path always gives 404,
  // never 405.
  if (!known)
    return Error(404, "unknown path " + path +
                          " (use /v1/modules, /v1/metric, /v1/list, /v1/table, /v1/pushed, /v1/command or /metrics)");
  if (path == "/v1/command") {
    if (method != "POST") return Error(405, "/v1/command takes POST");
    return command(body);
  }
  // Every path except /v1/command accepts only GET.
  if (method != "GET") return Error(405, path + " takes GET");
  // The body is rendered fresh on each request, with the content type of the Prometheus text
  // format version 0.0.4.
  if (path == "/metrics") return {200, m_metrics.render(), "text/plain; version=0.0.4; charset=utf-8"};
  if (path == "/v1/modules") return {200, Dump(ModulesToJson(m_loader))};
  if (path == "/v1/pushed") return {200, Dump(PushedToJson(m_pushed.snapshot()))};
  // Only /v1/metric, /v1/list and /v1/table reach this point. For them, an empty "name" is
  // rejected the same way as an absent one.
  if (!hasName || nameParam.empty()) return Error(400, "missing query parameter \"name\"");
  std::wstring name = FromUtf8(nameParam.c_str());
  // The error quotes the raw parameter; Error repairs any invalid UTF-8 in it.
  if (CheckRequestedName(name.c_str()) != NameCheck::Ok) return Error(400, "malformed name \"" + nameParam + "\"");
  if (path == "/v1/metric") return metric(name);
  if (path == "/v1/list") return list(name);
  // Only /v1/table is left at this point.
  return table(name);
}

static MHD_Result AccessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                                const char* uploadData, size_t* uploadSize, void** state) {
  auto* api = static_cast<HttpApi*>(cls);
  // libmicrohttpd first calls with the headers only and expects no response yet. Returning MHD_YES
  // after allocating the state asks it to call again with the body.
  if (*state == nullptr) {
    *state = new RequestState();
    return MHD_YES;
  }
  auto* rs = static_cast<RequestState*>(*state);
  if (*uploadSize != 0) {
    // Once the cap would be exceeded, later chunks are thrown away but still consumed, so the
    // upload can finish and a 413 can be sent on the final call.
    if (rs->body.size() + *uploadSize > MAX_BODY)
      rs->tooLarge = true;
    else
      rs->body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  // The final call for a request comes with *uploadSize == 0, and the whole body is in rs->body by
  // then.
  if (rs->tooLarge) return Send(connection, {413, "{\"error\":\"request body larger than 1 MiB\"}"});
  const char* name = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "name");
  // hasName separates an absent parameter from one that is present but empty.
  return Send(connection, api->handle(method, url, name != nullptr ? name : "", name != nullptr, rs->body));
}

// Binding here rather than inside libmicrohttpd, so that a failure names its cause ("Address
// already in use") in our log instead of going to stderr.
static int OpenListenSocket(const InetAddress& addr, uint16_t port, std::string* error) {
  SockAddrBuffer sa;
  struct sockaddr* bindTo = addr.fillSockAddr(&sa, port);
  // The length passed to bind must match the sockaddr variant that fillSockAddr wrote for this
  // family.
  socklen_t length = addr.getFamily() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  int fd = socket(addr.getFamily(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = strerror(errno);
    return -1;
  }
  int on = 1;
  // SO_REUSEADDR lets a restarted kvhost bind the port again while old connections are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // With IPV6_V6ONLY set, an IPv6 listener does not also take IPv4 connections on the same port.
  if (addr.getFamily() == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  if (bind(fd, bindTo, length) != 0 || listen(fd, 64) != 0) {
    *error = strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

static void LogLibraryMessage(void*, const char* format, va_list args) {
  char text[512];
  // vsnprintf truncates messages longer than 511 bytes rather than overflowing text.
  vsnprintf(text, sizeof(text), format, args);
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;
  kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"HTTP API: %hs", text);
}

bool HttpApi::start(const std::string& address, uint16_t port) {
  InetAddress addr = InetAddress::parse(address.c_str());
  if (!addr.isValid()) {
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"Invalid API listen address %hs", address.c_str());
    return false;
  }
  std::string error;
  int fd = OpenListenSocket(addr, port, &error);
  if (fd < 0) {
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"Cannot start HTTP API on %hs port %u: %hs", address.c_str(), port,
                    error.c_str());
    return false;
  }
  // libmicrohttpd runs its own listening thread and one thread per connection. MHD_USE_ERROR_LOG
  // enables the messages that LogLibraryMessage writes to the log.
  unsigned int flags =
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL | MHD_USE_ERROR_LOG;
  // The daemon must be told that the socket handed to it is IPv6.
  if (addr.getFamily() == AF_INET6) flags |= MHD_USE_IPv6;
  // The logger comes first: libmicrohttpd reports options before it with its own logger.
  m_daemon = MHD_start_daemon(flags, port, nullptr, nullptr, &AccessHandler, this, MHD_OPTION_EXTERNAL_LOGGER,
                              &LogLibraryMessage, nullptr, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_NOTIFY_COMPLETED,
                              &Completed, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
  if (m_daemon == nullptr) {
    // The specific reason for the failure has already been logged through LogLibraryMessage.
    close(fd);
    kvlog_write_tag(KVLOG_ERROR, LOG_TAG, L"Cannot start HTTP API on %hs port %u (see the message before)",
                    address.c_str(), port);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
  // With port 0 the kernel chooses the port, so the real one is read back from the daemon. The
  // requested port is used if the daemon cannot report it.
  m_port = info != nullptr ? info->port : port;
  // An IPv6 address goes in brackets, so the logged URL can be used as it is.
  kvlog_write_tag(
      KVLOG_INFO, LOG_TAG,
      addr.getFamily() == AF_INET6 ? L"HTTP API listening on http://[%hs]:%u" : L"HTTP API listening on http://%hs:%u",
      address.c_str(), static_cast<unsigned>(m_port));
  return true;
}

void HttpApi::stop() {
  if (m_daemon == nullptr) return;
  MHD_stop_daemon(m_daemon);
  // Resetting m_daemon makes a second stop, including the one in the destructor, do nothing.
  m_daemon = nullptr;
}
