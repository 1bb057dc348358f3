// The remote-write HTTP receiver: libmicrohttpd servers behind the gate (receiver_gate.h) that
// accept POST requests on the configured path, collect each body in memory and hand it to
// HandleWriteRequestBody.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include <microhttpd.h>
#include <snappy.h>

#include "page_memory.h"
#include "prometheus_module.h"
#include "receiver_gate.h"
#include "receiver_security.h"
#include "receiver_stats.h"
#include "receiver_v2.h"

static char s_endpointPath[256];
// One HTTP server per receiver thread, each with its own thread polling its connections
// (epoll); the gate hands every accepted connection to one of them.
static std::vector<struct MHD_Daemon*> s_servers;

// Body of one request, owned by the request (libmicrohttpd's per-connection pointer).
struct UploadBuffer {
  char* data;         // `capacity` bytes: from the C heap while small, pages once large
  uint64_t size;      // bytes received
  uint64_t capacity;  // room (in pages: address space, only pages written are resident)
  uint64_t charged;   // bytes of the shared budget this body holds
  bool paged;         // data comes from AllocatePages
  // Set when the body cannot be kept: the rest of it is read and dropped, and the request is
  // answered with this status once complete (libmicrohttpd cannot answer in the middle).
  unsigned int rejectStatus;
  const char* rejectText;
  TrackedConnection* connection;  // the gate's record, for the deadlines
  RemoteWriteVersion version;      // from the request headers
};

// Bytes held by the bodies of all requests in progress, bounded by g_prometheus.maxBufferedBytes so that
// many concurrent uploads cannot together take more memory than configured.
static std::atomic<uint64_t> s_bufferedBytes{0};
// Set when the bodies held together grew large: once all are gone, the heap is given back.
static std::atomic<bool> s_heapGrew{false};

// The budget is charged as bytes arrive, never ahead of them (in steps of this size for pages):
// a sender that only announces a large body holds nothing.
constexpr uint64_t CHARGE_STEP = 64 * 1024;
// Room taken at first when the body's size is not announced; doubled as it grows.
constexpr uint64_t FIRST_CAPACITY = 64 * 1024;
// Bodies up to this size live in the C heap, whose blocks are reused warm from one request to
// the next (the usual Prometheus body is 10-200 KiB); larger ones in pages of their own.
constexpr uint64_t HEAP_BODY_LIMIT = 1024 * 1024;
// Bodies together past this much, or one that decompresses to this much, leave heap memory
// worth giving back.
constexpr uint64_t LARGE_HEAP_USE = 4 * 1024 * 1024;

static bool ReserveBuffered(uint64_t bytes) {
  uint64_t held = s_bufferedBytes.load();
  do {
    if (held + bytes > g_prometheus.maxBufferedBytes) return false;
  } while (!s_bufferedBytes.compare_exchange_weak(held, held + bytes));
  if (held + bytes >= LARGE_HEAP_USE) s_heapGrew = true;
  return true;
}

uint64_t ReceiverBufferedBytes() { return s_bufferedBytes.load(); }

// Room for `capacity` bytes, the content kept; false (and the block unchanged) when there is
// no memory for it.
static bool GrowBlock(UploadBuffer* upload, uint64_t capacity) {
  if (!upload->paged && capacity <= HEAP_BODY_LIMIT) {
    char* grown = static_cast<char*>(realloc(upload->data, capacity));
    if (grown == nullptr) return false;
    upload->data = grown;
  } else if (!upload->paged) {
    char* pages = AllocatePages(capacity);
    if (pages == nullptr) return false;
    if (upload->size > 0) memcpy(pages, upload->data, upload->size);
    free(upload->data);
    upload->data = pages;
    upload->paged = true;
  } else {
    char* grown = ResizePages(upload->data, upload->capacity, capacity);
    if (grown == nullptr) return false;
    upload->data = grown;
  }
  upload->capacity = capacity;
  return true;
}

static void ReleaseBuffer(UploadBuffer* upload) {
  if (upload->paged)
    FreePages(upload->data, upload->capacity);
  else
    free(upload->data);
  if ((s_bufferedBytes -= upload->charged) == 0 && s_heapGrew.exchange(false)) GateReturnMemorySoon();
  upload->data = nullptr;
  upload->size = upload->capacity = upload->charged = 0;
  upload->paged = false;
}

static void FreeUploadBuffer(UploadBuffer* upload) {
  ReleaseBuffer(upload);
  free(upload);
}

// Requests by outcome, for the receiver's health metrics. Wrong method or path and out of
// memory are none of the outcomes watched.
void CountReceiverAnswer(unsigned int status) {
  switch (status) {
    case MHD_HTTP_OK:
    case MHD_HTTP_NO_CONTENT:  // remote write 2.0
      ReceiverStats::add(g_receiverStats.accepted);
      g_receiverStats.lastAccepted.store(GetCurrentTimeMs() / 1000, std::memory_order_relaxed);
      break;
    case MHD_HTTP_BAD_REQUEST:
    case MHD_HTTP_UNSUPPORTED_MEDIA_TYPE: ReceiverStats::add(g_receiverStats.badBody); break;
    case MHD_HTTP_CONTENT_TOO_LARGE: ReceiverStats::add(g_receiverStats.tooLarge); break;
    case MHD_HTTP_SERVICE_UNAVAILABLE: ReceiverStats::add(g_receiverStats.busy); break;
    default: break;
  }
}

// Answers with a constant text (not copied) and frees the request's buffer. A 503 says when
// to come back, as senders that retry it read it.
static MHD_Result SendAnswer(struct MHD_Connection* connection, void** context, unsigned int status, const char* text) {
  struct MHD_Response* response =
      MHD_create_response_from_buffer(strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE) MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  CountReceiverAnswer(status);
  FreeUploadBuffer(static_cast<UploadBuffer*>(*context));
  *context = nullptr;
  return result;
}

static void Reject(UploadBuffer* upload, unsigned int status, const char* text) {
  ReleaseBuffer(upload);
  upload->rejectStatus = status;
  upload->rejectText = text;
}

// Room for `needed` bytes, grown geometrically, the budget charged before anything is taken.
// A heap block may be resident whole (blocks are reused), so it is charged whole; pages are
// resident only once written, so they are charged as they are. False when the body has been
// rejected instead.
static bool MakeRoom(UploadBuffer* upload, uint64_t needed) {
  uint64_t capacity = upload->capacity;
  if (needed > capacity) capacity = std::min(std::max({capacity * 2, needed, FIRST_CAPACITY}), g_prometheus.maxRequestSize);
  bool paged = upload->paged || capacity > HEAP_BODY_LIMIT;
  uint64_t charge = paged ? std::min((needed + CHARGE_STEP - 1) / CHARGE_STEP * CHARGE_STEP, capacity) : capacity;
  if (charge > upload->charged) {
    if (!ReserveBuffered(charge - upload->charged)) {
      // 503, not 4xx: senders keep the batch and retry it later.
      Reject(upload, MHD_HTTP_SERVICE_UNAVAILABLE, "Server busy");
      return false;
    }
    upload->charged = charge;
  }
  if (capacity > upload->capacity && !GrowBlock(upload, capacity)) {
    Reject(upload, MHD_HTTP_INTERNAL_SERVER_ERROR, "Out of memory");
    return false;
  }
  return true;
}

// Appends a chunk, never beyond the size limit or the shared budget.
static void AppendChunk(UploadBuffer* upload, const char* data, size_t size) {
  if (upload->rejectStatus != 0) return;
  uint64_t needed = upload->size + size;
  if (needed > g_prometheus.maxRequestSize) {
    Reject(upload, MHD_HTTP_CONTENT_TOO_LARGE, "Request too large");
    return;
  }
  if (!MakeRoom(upload, needed)) return;
  memcpy(upload->data + upload->size, data, size);
  upload->size = needed;
}

// The body's size as the request announces it (Content-Length); 0 when it does not.
static uint64_t AnnouncedLength(struct MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length == nullptr) return 0;
  char* end;
  unsigned long long value = strtoull(length, &end, 10);
  return end != length ? value : 0;
}

// First call of a request, headers complete. libmicrohttpd accepts an answer only now or
// once the whole body has been read, so requests that are refused anyway are answered here
// without reading their bodies.
static MHD_Result StartRequest(struct MHD_Connection* connection, const char* path, const char* method,
                               void** context) {
  TrackedConnection* tracked = GateConnectionOf(connection);
  GateHeadersComplete(tracked);
  bool refused;
  MHD_Result access = CheckRequestAccess(connection, g_receiverSecurity, &refused);
  if (refused) {
    ReceiverStats::add(g_receiverStats.authRefused);
    return access;
  }
  auto* upload = static_cast<UploadBuffer*>(calloc(1, sizeof(UploadBuffer)));
  if (upload == nullptr) return MHD_NO;
  upload->connection = tracked;
  *context = upload;
  if (strcmp(method, "POST") != 0)
    return SendAnswer(connection, context, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
  if (strcmp(path, s_endpointPath) != 0) return SendAnswer(connection, context, MHD_HTTP_NOT_FOUND, "Not found");
  const char* unsupported = NegotiateRemoteWrite(connection, &upload->version);
  if (unsupported != nullptr) return SendAnswer(connection, context, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, unsupported);
  // A body announced larger than the limit is refused before it is read; a large one within it
  // gets its pages at once (address space only), so that it never moves while it grows.
  uint64_t announced = AnnouncedLength(connection);
  if (announced > g_prometheus.maxRequestSize)
    return SendAnswer(connection, context, MHD_HTTP_CONTENT_TOO_LARGE, "Request too large");
  if (announced > HEAP_BODY_LIMIT) GrowBlock(upload, announced);
  return MHD_YES;
}

// The complete body, decoded and pushed; large ones leave heap memory that is given back.
static MHD_Result ProcessBody(struct MHD_Connection* connection, void** context, UploadBuffer* upload) {
  GateProcessingStarted(upload->connection);
  size_t decompressed = 0;
  if (snappy::GetUncompressedLength(upload->data, upload->size, &decompressed) && decompressed >= LARGE_HEAP_USE)
    GateReturnMemorySoon();
  if (upload->version == RemoteWriteVersion::V2) {
    // Its answer carries the counts of what was written.
    MHD_Result answered = AnswerWriteRequestV2(connection, upload->data, upload->size);
    FreeUploadBuffer(upload);
    *context = nullptr;
    return answered;
  }
  if (!HandleWriteRequestBody(upload->data, upload->size))
    return SendAnswer(connection, context, MHD_HTTP_BAD_REQUEST, "Failed to process request");
  return SendAnswer(connection, context, MHD_HTTP_OK, "OK");
}

static MHD_Result HandleHttpRequest(void* closure, struct MHD_Connection* connection, const char* path,
                                    const char* method, const char* version, const char* uploadData,
                                    size_t* uploadDataSize, void** context) {
  (void)closure;
  (void)version;
  if (*context == nullptr) return StartRequest(connection, path, method, context);

  auto* upload = static_cast<UploadBuffer*>(*context);
  if (*uploadDataSize != 0) {
    GateBodyReceived(upload->connection, *uploadDataSize);
    ReceiverStats::add(g_receiverStats.bytes, *uploadDataSize);
    AppendChunk(upload, uploadData, *uploadDataSize);
    *uploadDataSize = 0;
    return MHD_YES;
  }
  if (upload->rejectStatus != 0) return SendAnswer(connection, context, upload->rejectStatus, upload->rejectText);
  // An empty 2.0 request is refused with its counts, by AnswerWriteRequestV2.
  if (upload->size == 0 && upload->version != RemoteWriteVersion::V2)
    return SendAnswer(connection, context, MHD_HTTP_BAD_REQUEST, "No data received");
  return ProcessBody(connection, context, upload);
}

// Every request ends here: answered, refused from its headers, or cut off with its connection
// (which leaves its buffer here).
static void HandleRequestCompleted(void* closure, struct MHD_Connection* connection, void** context,
                                   enum MHD_RequestTerminationCode reason) {
  (void)closure;
  (void)reason;
  GateAnswered(GateConnectionOf(connection));
  if (*context != nullptr) {
    FreeUploadBuffer(static_cast<UploadBuffer*>(*context));
    *context = nullptr;
  }
}

// libmicrohttpd's last message on the thread that starts the server: its reason when the
// start fails.
static thread_local std::string t_lastMicroHttpdMessage;

static void LogMicroHttpdMessage(void* closure, const char* format, va_list args) {
  (void)closure;
  char message[8192];
  vsnprintf(message, sizeof(message), format, args);
  size_t len = strlen(message);
  if (len > 0 && message[len - 1] == '\n') message[len - 1] = 0;
  t_lastMicroHttpdMessage = message;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 6, L"MicroHTTPD: %hs", message);
}

// One server without a listening socket of its own (the gate accepts), polling with epoll so
// that thousands of connections cost no more per round than the active ones.
static struct MHD_Daemon* StartServer() {
  unsigned int flags = MHD_USE_ERROR_LOG | MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC |
                       ReceiverTlsFlags(g_receiverSecurity);
  // The gate, not the server, decides who is let in: the server's own limit is the number of
  // descriptors the process may have (it counts connections the gate has shut down and it has
  // not closed yet, and libmicrohttpd must never reach it: it refuses with the socket closed).
  unsigned int limit = GateServerConnectionLimit();
  return MHD_start_daemon(flags, 0, nullptr, nullptr, HandleHttpRequest, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
                          LogMicroHttpdMessage, nullptr, MHD_OPTION_NOTIFY_COMPLETED, HandleRequestCompleted, nullptr,
                          MHD_OPTION_ARRAY, GateServerOptions(), MHD_OPTION_ARRAY,
                          ReceiverTlsOptions(g_receiverSecurity), MHD_OPTION_CONNECTION_LIMIT, limit,
                          MHD_OPTION_CONNECTION_TIMEOUT, g_prometheus.idleTimeout, MHD_OPTION_END);
}

static void StopServers() {
  for (struct MHD_Daemon* server : s_servers) MHD_stop_daemon(server);
  s_servers.clear();
}

// Listening socket, servers and gate, in that order; false with the reason in `cause`.
static bool StartParts(const struct sockaddr* sa, socklen_t length, uint16_t port, std::string* cause) {
  if (!OpenGate(sa, length, port, g_prometheus.maxConnections, cause)) return false;
  t_lastMicroHttpdMessage.clear();
  for (unsigned int i = 0; i < g_prometheus.receiverThreads; i++) {
    struct MHD_Daemon* server = StartServer();
    if (server == nullptr) {
      *cause = t_lastMicroHttpdMessage.empty() ? "The HTTP server could not be started" : t_lastMicroHttpdMessage;
      break;
    }
    s_servers.push_back(server);
  }
  ConnectionRules rules{g_prometheus.maxConnections, static_cast<int64_t>(g_prometheus.headerTimeout) * 1000, g_prometheus.minUploadRate,
                        static_cast<int64_t>(g_prometheus.idleTimeout) * 1000};
  if (s_servers.size() == g_prometheus.receiverThreads && StartGate(s_servers, rules, g_receiverSecurity.tls())) return true;
  if (cause->empty()) *cause = "The receiver's accept thread could not be started";
  StopGate();
  StopServers();
  CloseGate();
  return false;
}

bool StartReceiver(const wchar_t* address, uint16_t port, const wchar_t* endpoint) {
  ucs4_to_utf8(endpoint, -1, s_endpointPath, sizeof(s_endpointPath));
  InetAddress listenAddress = InetAddress::parse(address);
  if (listenAddress.getFamily() == AF_UNSPEC) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Invalid listen address: %s", address);
    return false;
  }
  SockAddrBuffer sa;
  struct sockaddr* bindTo = listenAddress.fillSockAddr(&sa, port);
  std::string cause;
  if (!StartParts(bindTo, listenAddress.sockaddrLength(), port, &cause)) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Failed to start HTTP server on %s:%u", address,
                    static_cast<unsigned int>(port));
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"%hs", cause.c_str());
    return false;
  }
  kvlog_write_tag(KVLOG_INFO, PROMETHEUS_DEBUG_TAG, L"Listening on %hs://%s:%u%s", ReceiverScheme(g_receiverSecurity),
                  address, static_cast<unsigned int>(port), endpoint);
  return true;
}

// The door closes first; stopping a server then closes its connections, uploads in progress
// included, without waiting for their bodies.
void StopReceiver() {
  if (s_servers.empty()) return;
  StopGate();
  StopServers();
  CloseGate();
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 1, L"HTTP server stopped");
}
