// Remote write 1.0 and 2.0 on one endpoint, over real HTTP on loopback with libcurl: the
// answers, their headers, and what is pushed.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "http_client.h"
#include "prometheus_module.h"
#include "test_support.h"

namespace {

namespace v2 = io::prometheus::write::v2;

// The proto parameter of this content type is what selects 2.0 parsing: the malformed-request
// cases below send it with no version header and still get 2.0 answers, with 400 and the three
// count headers.
const char* kV2Type = "Content-Type: application/x-protobuf;proto=io.prometheus.write.v2.Request";

struct Reply {
  long status = 0;
  std::string body, headers;
  // The value of a response header, "" when absent.
  std::string header(const std::string& name) const {
    // The leading "\r\n" anchors the match at the start of a header line, so a name that only ends
    // another header's name or value is not found; the match is case-sensitive.
    size_t at = headers.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Skips the "\r\n" and ": " (4 characters) plus the name: in "\r\nA: 3\r\n" with name "A", at
    // goes from 0 to 5 and the value is "3".
    at += name.size() + 4;
    return headers.substr(at, headers.find("\r\n", at) - at);
  }
};

// A libcurl write callback: returning any count other than size * count makes curl abort the
// transfer, so the whole chunk is always taken.
size_t Append(char* data, size_t size, size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  return size * count;
}

// A POST with exactly the given request headers (curl adds none of its own content type).
Reply Post(const std::string& url, const std::string& body, const std::vector<std::string>& headers) {
  Reply reply;
  CURL* curl = curl_easy_init();
  // An empty "Expect:" stops curl from sending Expect: 100-continue, so the body goes at once and
  // no interim 100 response is added to reply.headers ahead of the real one.
  struct curl_slist* list = curl_slist_append(nullptr, "Expect:");
  bool typed = false;
  for (const std::string& h : headers) {
    list = curl_slist_append(list, h.c_str());
    // rfind with position 0 is a starts-with test; a header spelled in another case would not
    // count as a content type.
    typed = typed || h.rfind("Content-Type:", 0) == 0;
  }
  // This gives the first 1.0 case below a request with no Content-Type at all.
  if (!typed) list = curl_slist_append(list, "Content-Type:");  // no header, not curl's default
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // CURLOPT_POSTFIELDS keeps a pointer, not a copy, so body must outlive curl_easy_perform; the
  // explicit size lets binary bodies with zero bytes, and the empty body, go through whole.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  CURLcode rc = curl_easy_perform(curl);
  // EXPECT rather than ASSERT so a reply is still returned; on a transport failure its status
  // stays 0 and the status checks fail too.
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

class PrometheusReceiverV2Test : public ::testing::Test {
protected:
  void SetUp() override {
    // Only metric "up" is mapped, its instance label giving the pushed name, e.g. "Target.Up(a)".
    LoadMappingsFromText("[Prometheus]\nMetric = up:Target.Up:instance\n");
    // Up to five tries, since a port reported free can be taken before the receiver binds it; the
    // loop ends once m_url is set.
    for (int attempt = 0; attempt < 5 && m_url.empty(); attempt++) {
      uint16_t port = kvtest::FreeLoopbackPort();
      if (port != 0 && StartReceiver(L"127.0.0.1", port, L"/api/v1/write"))
        m_url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/write";
    }
    ASSERT_FALSE(m_url.empty()) << "receiver did not start";
  }
  void TearDown() override {
    StopReceiver();
    PrometheusClearState();
  }
  std::vector<std::wstring> PushedNames() const {
    std::vector<std::wstring> names;
    for (const Push& p : pushes.pushes()) names.push_back(p.name);
    return names;
  }
  std::string m_url;
  LogCapture log{7};
  PushCapture pushes;
};

TEST_F(PrometheusReceiverV2Test, BothVersionsOnOneEndpoint) {
  prometheus::WriteRequest request;
  AddSeries(&request, {{"__name__", "up"}, {"instance", "a"}}, {1});
  AddSeries(&request, {{"__name__", "other"}}, {2, 3});
  const std::string v1 = MakeBody(request);
  v2::Request converted = ToV2(request);
  // Gives series 1 an exemplar, so the accepted 2.0 request reports Exemplars-Written "1".
  converted.mutable_timeseries(1)->add_exemplars()->set_value(1);
  const std::string v2 = Compress(converted.SerializeAsString());
  // Adds a fifth label reference to series 0; because converted was already changed, v2Odd also
  // carries the exemplar. The expected reason counts series from 1.
  converted.mutable_timeseries(0)->add_labels_refs(1);
  const std::string v2Odd = Compress(converted.SerializeAsString());

  // 1.0 as before: with or without headers, "200 OK" and no counts.
  for (const auto& headers : std::vector<std::vector<std::string>>{
           {}, {"Content-Type: application/x-protobuf", "Content-Encoding: snappy"},
           {"Content-Type: application/x-protobuf;proto=prometheus.WriteRequest", "Content-Encoding: snappy",
            "X-Prometheus-Remote-Write-Version: 0.1.0"}}) {
    Reply r = Post(m_url, v1, headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OK");
    EXPECT_EQ(r.header("X-Prometheus-Remote-Write-Samples-Written"), "");
  }
  // Each 1.0 post pushes one value, from the mapped "up" series; "other" is received but not
  // pushed.
  EXPECT_EQ(PushedNames(), std::vector<std::wstring>(3, L"Target.Up(a)"));

  // 2.0: 204 with what was written.
  Reply accepted = Post(m_url, v2, {kV2Type, "Content-Encoding: snappy", "X-Prometheus-Remote-Write-Version: 2.0.0"});
  EXPECT_EQ(accepted.status, 204);
  EXPECT_EQ(accepted.body, "");
  EXPECT_EQ(accepted.header("X-Prometheus-Remote-Write-Samples-Written"), "3");
  EXPECT_EQ(accepted.header("X-Prometheus-Remote-Write-Histograms-Written"), "0");
  EXPECT_EQ(accepted.header("X-Prometheus-Remote-Write-Exemplars-Written"), "1");
  // Three pushes from the 1.0 posts plus the one mapped sample of this request.
  EXPECT_EQ(PushedNames().size(), 4u);

  // A malformed 2.0 request: 400 with the reason, nothing written or pushed.
  for (const auto& c : std::vector<std::pair<std::string, std::string>>{
           {v2Odd, "Odd number of label references (5) in series 1"},
           {"", "No data received"},
           {"not snappy", "Snappy decompression failed"}}) {
    Reply refused = Post(m_url, c.first, {kV2Type, "Content-Encoding: snappy"});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, c.second);
    EXPECT_EQ(refused.header("X-Prometheus-Remote-Write-Samples-Written"), "0");
    EXPECT_EQ(refused.header("X-Prometheus-Remote-Write-Histograms-Written"), "0");
    EXPECT_EQ(refused.header("X-Prometheus-Remote-Write-Exemplars-Written"), "0");
  }
  // None of the refused requests pushed anything.
  EXPECT_EQ(PushedNames().size(), 4u);

  // The health metrics count both versions alike.
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.Requests.Accepted"), L"4");
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.Requests.BadBody"), L"3");
  // Three 1.0 posts of 3 samples each (9) plus the 3 samples of the accepted 2.0 request.
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.SamplesReceived"), L"12");
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.SamplesPushed"), L"4");
}

// What cannot be read is answered 415 from the headers alone, before the body is read.
TEST_F(PrometheusReceiverV2Test, UnsupportedMediaTypesAre415) {
  prometheus::WriteRequest request;
  AddSeries(&request, {{"__name__", "up"}, {"instance", "a"}}, {1});
  const std::string body = MakeBody(request);
  const struct {
    std::vector<std::string> headers;
    const char* answer;
  } cases[] = {
      {{"Content-Type: application/x-protobuf;proto=io.prometheus.write.v3.Request"},
       "Unsupported remote write message (accepted: proto=prometheus.WriteRequest, proto=io.prometheus.write.v2.Request)"},
      {{"Content-Type: application/x-protobuf", "Content-Encoding: gzip"},
       "Unsupported Content-Encoding (accepted: snappy)"},
      {{"Content-Type: application/x-protobuf;proto=\"io.prometheus.write.v2.Request"}, "Malformed Content-Type"},
  };
  for (const auto& c : cases) {
    // Labels each failure with the case's last header, the one that decides it.
    SCOPED_TRACE(c.headers.back());
    Reply r = Post(m_url, body, c.headers);
    EXPECT_EQ(r.status, 415);
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_TRUE(pushes.pushes().empty());
  // The three 415 refusals count as bad bodies, like the 400s.
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.Requests.BadBody"), L"3");
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 5);
  // Cleared so the log holds only the line from the next request, made visible by raising the
  // debug level to 5.
  log.clear();
  // Only the log line is checked here: it gives the refusal reason followed by the request's
  // Content-Type and Content-Encoding.
  Post(m_url, body, {"Content-Type: application/x-protobuf", "Content-Encoding: zstd"});
  EXPECT_EQ(log.lines(), std::vector<std::wstring>{L"D5 Request refused: Unsupported Content-Encoding (accepted: "
                                                   L"snappy) (Content-Type \"application/x-protobuf\", "
                                                   L"Content-Encoding \"zstd\")"});
}

}  // namespace
