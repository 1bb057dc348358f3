// The remote-write HTTP receiver: a libmicrohttpd server that accepts POST requests on the
// configured path, collects each body in memory and hands it to HandleWriteRequestBody.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <microhttpd.h>
#include <string>

#include "prometheus.h"
#include "receiver_security.h"
#include "receiver_v2.h"

static char s_endpointPath[256];
static struct MHD_Daemon* s_daemon = nullptr;

// Body of one request, owned by the request (libmicrohttpd's per-connection pointer).
struct UploadBuffer {
  char* data;
  uint64_t size;
  uint64_t capacity;
  // Set when the body cannot be kept: the rest of it is read and dropped, and the request is
  // answered with this status once complete (libmicrohttpd cannot answer in the middle).
  unsigned int rejectStatus;
  const char* rejectText;
  RemoteWriteVersion version;  // from the request headers
};

// Bytes held by the bodies of all requests in progress, bounded by g_maxBufferedBytes so that
// many concurrent uploads cannot together take more memory than configured.
static std::atomic<uint64_t> s_bufferedBytes{0};

static bool ReserveBuffered(uint64_t bytes) {
  uint64_t held = s_bufferedBytes.load();
  do {
    if (held + bytes > g_maxBufferedBytes) return false;
  } while (!s_bufferedBytes.compare_exchange_weak(held, held + bytes));
  return true;
}

uint64_t ReceiverBufferedBytes() { return s_bufferedBytes.load(); }

static void ReleaseBuffer(UploadBuffer* upload) {
  free(upload->data);
  s_bufferedBytes -= upload->capacity;
  upload->data = nullptr;
  upload->size = upload->capacity = 0;
}

static void FreeUploadBuffer(UploadBuffer* upload) {
  ReleaseBuffer(upload);
  free(upload);
}

// Answers with a constant text (not copied) and frees the request's buffer.
static MHD_Result SendAnswer(struct MHD_Connection* connection, void** context, unsigned int status, const char* text) {
  struct MHD_Response* response =
      MHD_create_response_from_buffer(strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  FreeUploadBuffer(static_cast<UploadBuffer*>(*context));
  *context = nullptr;
  return result;
}

static void Reject(UploadBuffer* upload, unsigned int status, const char* text) {
  ReleaseBuffer(upload);
  upload->rejectStatus = status;
  upload->rejectText = text;
}

// Appends a chunk, growing the block geometrically but never beyond the size limit.
static void AppendChunk(UploadBuffer* upload, const char* data, size_t size) {
  if (upload->rejectStatus != 0) return;
  uint64_t needed = upload->size + size;
  if (needed > g_maxRequestSize) {
    Reject(upload, MHD_HTTP_CONTENT_TOO_LARGE, "Request too large");
    return;
  }
  if (needed > upload->capacity) {
    uint64_t capacity = upload->capacity * 2 > needed ? upload->capacity * 2 : needed;
    if (capacity > g_maxRequestSize) capacity = g_maxRequestSize;
    if (!ReserveBuffered(capacity - upload->capacity)) {
      // Doubling would overdraw the budget of all bodies together; the exact size may fit.
      capacity = needed;
      if (!ReserveBuffered(capacity - upload->capacity)) {
        // 503, not 4xx: senders keep the batch and retry it later.
        Reject(upload, MHD_HTTP_SERVICE_UNAVAILABLE, "Server busy");
        return;
      }
    }
    char* grown = static_cast<char*>(realloc(upload->data, capacity));
    if (grown == nullptr) {
      s_bufferedBytes -= capacity - upload->capacity;
      Reject(upload, MHD_HTTP_INTERNAL_SERVER_ERROR, "Out of memory");
      return;
    }
    upload->data = grown;
    upload->capacity = capacity;
  }
  memcpy(upload->data + upload->size, data, size);
  upload->size = needed;
}

// A body announced larger than the limit is refused before it is read.
static bool AnnouncesTooLargeBody(struct MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length == nullptr) return false;
  char* end;
  unsigned long long value = strtoull(length, &end, 10);
  return end != length && value > g_maxRequestSize;
}

// First call of a request, headers complete. libmicrohttpd accepts an answer only now or
// once the whole body has been read, so requests that are refused anyway are answered here
// without reading their bodies.
static MHD_Result StartRequest(struct MHD_Connection* connection, const char* path, const char* method,
                               void** context) {
  bool refused;
  MHD_Result access = CheckRequestAccess(connection, g_receiverSecurity, &refused);
  if (refused) return access;
  *context = calloc(1, sizeof(UploadBuffer));
  if (*context == nullptr) return MHD_NO;
  if (strcmp(method, "POST") != 0)
    return SendAnswer(connection, context, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
  if (strcmp(path, s_endpointPath) != 0) return SendAnswer(connection, context, MHD_HTTP_NOT_FOUND, "Not found");
  const char* unsupported = NegotiateRemoteWrite(connection, &static_cast<UploadBuffer*>(*context)->version);
  if (unsupported != nullptr) return SendAnswer(connection, context, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, unsupported);
  if (AnnouncesTooLargeBody(connection))
    return SendAnswer(connection, context, MHD_HTTP_CONTENT_TOO_LARGE, "Request too large");
  return MHD_YES;
}

static MHD_Result HandleHttpRequest(void* closure, struct MHD_Connection* connection, const char* path,
                                    const char* method, const char* version, const char* uploadData,
                                    size_t* uploadDataSize, void** context) {
  (void)closure;
  (void)version;
  if (*context == nullptr) return StartRequest(connection, path, method, context);

  auto* upload = static_cast<UploadBuffer*>(*context);
  if (*uploadDataSize != 0) {
    AppendChunk(upload, uploadData, *uploadDataSize);
    *uploadDataSize = 0;
    return MHD_YES;
  }
  if (upload->rejectStatus != 0) return SendAnswer(connection, context, upload->rejectStatus, upload->rejectText);
  if (upload->version == RemoteWriteVersion::V2) {
    MHD_Result answered = AnswerWriteRequestV2(connection, upload->data, upload->size);
    FreeUploadBuffer(upload);
    *context = nullptr;
    return answered;
  }
  if (upload->size == 0) return SendAnswer(connection, context, MHD_HTTP_BAD_REQUEST, "No data received");
  if (!HandleWriteRequestBody(upload->data, upload->size))
    return SendAnswer(connection, context, MHD_HTTP_BAD_REQUEST, "Failed to process request");
  return SendAnswer(connection, context, MHD_HTTP_OK, "OK");
}

// A connection that ends before its request was answered leaves its buffer here.
static void HandleRequestCompleted(void* closure, struct MHD_Connection* connection, void** context,
                                   enum MHD_RequestTerminationCode reason) {
  (void)closure;
  (void)connection;
  (void)reason;
  if (*context != nullptr) {
    FreeUploadBuffer(static_cast<UploadBuffer*>(*context));
    *context = nullptr;
  }
}

// libmicrohttpd's last message on the thread that starts the server: its reason (such as
// "Failed to bind to port 9090: Address already in use") when the start fails.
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

bool StartReceiver(const wchar_t* address, uint16_t port, const wchar_t* endpoint) {
  ucs4_to_utf8(endpoint, -1, s_endpointPath, sizeof(s_endpointPath));
  InetAddress listenAddress = InetAddress::parse(address);
  if (listenAddress.getFamily() == AF_UNSPEC) {
    kvlog_write_tag(KVLOG_ERROR, PROMETHEUS_DEBUG_TAG, L"Invalid listen address: %s", address);
    return false;
  }
  SockAddrBuffer sa;
  listenAddress.fillSockAddr(&sa, port);

  t_lastMicroHttpdMessage.clear();
  errno = 0;
  unsigned int flags =
      MHD_USE_ERROR_LOG | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | ReceiverTlsFlags(g_receiverSecurity);
  if (listenAddress.getFamily() == AF_INET6) flags |= MHD_USE_IPv6;
  // More than one thread: libmicrohttpd's pool, each thread polling its share of the
  // connections (the connection limit is split among them). One thread: no pool option at
  // all, which libmicrohttpd would only warn about.
  struct MHD_OptionItem pool[] = {
      {g_receiverThreads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, static_cast<intptr_t>(g_receiverThreads),
       nullptr},
      {MHD_OPTION_END, 0, nullptr},
  };
  s_daemon = MHD_start_daemon(flags, port, nullptr, nullptr, HandleHttpRequest, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
                              LogMicroHttpdMessage, nullptr, MHD_OPTION_SOCK_ADDR, &sa.sa, MHD_OPTION_NOTIFY_COMPLETED,
                              HandleRequestCompleted, nullptr, MHD_OPTION_ARRAY, ReceiverTlsOptions(g_receiverSecurity),
                              MHD_OPTION_ARRAY, pool, MHD_OPTION_CONNECTION_LIMIT, g_maxConnections,
                              MHD_OPTION_CONNECTION_TIMEOUT, g_idleTimeout, MHD_OPTION_END);
  bool ipv6 = listenAddress.getFamily() == AF_INET6;
  if (s_daemon == nullptr) {
    std::string cause = t_lastMicroHttpdMessage.empty() ? strerror(errno) : t_lastMicroHttpdMessage;
    kvlog_write_tag(
        KVLOG_ERROR, PROMETHEUS_DEBUG_TAG,
        ipv6 ? L"Failed to start HTTP server on [%s]:%u: %hs" : L"Failed to start HTTP server on %s:%u: %hs", address,
        static_cast<unsigned int>(port), cause.c_str());
    return false;
  }
  // An IPv6 address goes in brackets, so that the logged URL can be used as it is.
  kvlog_write_tag(KVLOG_INFO, PROMETHEUS_DEBUG_TAG,
                  ipv6 ? L"Listening on %hs://[%s]:%u%s" : L"Listening on %hs://%s:%u%s",
                  ReceiverScheme(g_receiverSecurity), address, static_cast<unsigned int>(port), endpoint);
  return true;
}

void StopReceiver() {
  if (s_daemon == nullptr) return;
  MHD_stop_daemon(s_daemon);
  s_daemon = nullptr;
  kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 1, L"HTTP server stopped");
}
