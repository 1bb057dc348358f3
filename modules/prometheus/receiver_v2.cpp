// The receiver's part of remote write 2.0: the version chosen from the request headers, and
// the answer to a 2.0 request, which says how much of it was written.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <microhttpd.h>

#include "prometheus_module.h"
#include "receiver_stats.h"
#include "receiver_v2.h"
#include "write_request_v2.h"

// A header value for the log: client data, so cut short.
static void Clip(const char* value, char* out, size_t size) {
  snprintf(out, size, "%s", value == nullptr ? "" : value);
}

const char* NegotiateRemoteWrite(struct MHD_Connection* connection, RemoteWriteVersion* version) {
  const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  const char* encoding = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_ENCODING);
  const char* refusal = ChooseRemoteWriteVersion(type, encoding, version);
  if (refusal != nullptr) {
    char typeText[160], encodingText[80];
    Clip(type, typeText, sizeof(typeText));
    Clip(encoding, encodingText, sizeof(encodingText));
    kvlog_debug_tag(PROMETHEUS_DEBUG_TAG, 5, L"Request refused: %hs (Content-Type \"%hs\", Content-Encoding \"%hs\")",
                    refusal, typeText, encodingText);
  }
  return refusal;
}

static void AddCount(struct MHD_Response* response, const char* header, uint64_t count) {
  char text[24];
  snprintf(text, sizeof(text), "%" PRIu64, count);
  MHD_add_response_header(response, header, text);
}

MHD_Result AnswerWriteRequestV2(struct MHD_Connection* connection, const char* body, size_t size) {
  WriteRequestV2Result result;
  if (size == 0)
    result.reason = "No data received";
  else
    result = HandleWriteRequestV2Body(body, size);
  // 204 has no body; a refusal carries its reason (copied: it lives in `result`).
  struct MHD_Response* response =
      result.accepted ? MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
                      : MHD_create_response_from_buffer(result.reason.size(), const_cast<char*>(result.reason.data()),
                                                        MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  AddCount(response, "X-Prometheus-Remote-Write-Samples-Written", result.samples);
  AddCount(response, "X-Prometheus-Remote-Write-Histograms-Written", result.histograms);
  AddCount(response, "X-Prometheus-Remote-Write-Exemplars-Written", result.exemplars);
  const unsigned int status = result.accepted ? MHD_HTTP_NO_CONTENT : MHD_HTTP_BAD_REQUEST;
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  CountReceiverAnswer(status);
  return queued;
}
