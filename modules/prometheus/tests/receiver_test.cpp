// The receiver over real HTTP on loopback, with libcurl as the client.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "http_client.h"
#include "prometheus.h"
#include "test_support.h"

namespace {

struct Answer {
  long status = 0;
  std::string body;
};

struct Upload {
  const std::string* data;
  size_t offset;
  size_t chunk;
};

size_t ReadChunk(char* buffer, size_t size, size_t count, void* context) {
  auto* u = static_cast<Upload*>(context);
  size_t n = std::min({size * count, u->chunk, u->data->size() - u->offset});
  memcpy(buffer, u->data->data() + u->offset, n);
  u->offset += n;
  return n;
}

size_t Collect(char* data, size_t size, size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  return size * count;
}

// Sends one request; chunk > 0 uploads the body with chunked encoding, chunk bytes per read.
Answer Send(const std::string& url, const char* method, const std::string& body, size_t chunk = 0) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-protobuf");
  headers = curl_slist_append(headers, "Expect:");
  Upload upload{&body, 0, chunk};
  if (strcmp(method, "POST") == 0 && chunk > 0) {
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  } else if (strcmp(method, "POST") == 0) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    if (!body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(curl);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " " << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

class PrometheusReceiverTest : public ::testing::Test {
protected:
  void SetUp() override {
    LoadMappingsFromText("[Prometheus]\nMetric = up:Target.Up:instance\n");
    g_maxRequestSize = 64 * 1024;
  }
  void TearDown() override {
    StopReceiver();
    PrometheusClearState();
  }
  // Starts the receiver on a free port; retries when another process took the port meanwhile.
  std::string Start(const wchar_t* address = L"127.0.0.1") {
    bool ipv6 = wcschr(address, L':') != nullptr;
    for (int attempt = 0; attempt < 5; attempt++) {
      uint16_t port = kvtest::FreeLoopbackPort(ipv6);
      if (port == 0)
        return "";
      if (StartReceiver(address, port, L"/api/v1/write")) {
        std::string host = ipv6 ? "[::1]" : "127.0.0.1";
        return "http://" + host + ":" + std::to_string(port);
      }
    }
    ADD_FAILURE() << "receiver did not start";
    return "";
  }
  std::string Body(int series) {
    prometheus::WriteRequest request;
    for (int i = 0; i < series; i++)
      AddSeries(&request, {{"__name__", "up"}, {"instance", "host" + std::to_string(i)}, {"id", std::to_string(i * 7919 % 1000003)}},
                {static_cast<double>(i)});
    return MakeBody(request);
  }
  LogCapture log{7};
  PushCapture pushes;
};

TEST_F(PrometheusReceiverTest, AnswersEveryRequestWithItsStatus) {
  std::string base = Start();
  ASSERT_FALSE(base.empty());
  const std::string url = base + "/api/v1/write";
  prometheus::WriteRequest unmapped;
  AddSeries(&unmapped, {{"__name__", "other"}}, {1});

  const struct { const char* method; std::string url; std::string body; long status; const char* answer; } cases[] = {
    {"GET", url, "", 405, "Method not allowed"},
    {"post", url, Body(1), 405, "Method not allowed"},
    {"GET", base + "/elsewhere", "", 405, "Method not allowed"},
    {"PUT", url, Body(1), 405, "Method not allowed"},
    {"POST", base + "/elsewhere", Body(1), 404, "Not found"},
    {"POST", base + "/API/V1/WRITE", Body(1), 404, "Not found"},
    {"POST", url, "", 400, "No data received"},
    {"POST", url, "this is not snappy data", 400, "Failed to process request"},
    {"POST", url, Compress("\x0a\x05garbage"), 400, "Failed to process request"},
    {"POST", url, std::string(64 * 1024 + 1, 'x'), 413, "Request too large"},
    {"POST", url, MakeBody(unmapped), 200, "OK"},
    {"POST", url + "?source=test", Body(1), 200, "OK"},
    {"POST", url, Body(3), 200, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url + " (" + std::to_string(c.body.size()) + " bytes)");
    Answer a = Send(c.url, c.method, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
  }
  // Only the two accepted bodies with a mapped series were pushed.
  std::vector<std::wstring> names;
  for (const Push& p : pushes.pushes()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Target.Up(host0)", L"Target.Up(host0)", L"Target.Up(host1)",
                                              L"Target.Up(host2)"}));
}

TEST_F(PrometheusReceiverTest, ChunkedBodiesAreReassembled) {
  std::string url = Start() + "/api/v1/write";
  std::string body = Body(150);
  ASSERT_GT(body.size(), 1000u);
  for (size_t chunk : {1u, 2u, 1000u}) {
    SCOPED_TRACE(chunk);
    size_t before = pushes.pushes().size();
    Answer a = Send(url, "POST", body, chunk);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "OK");
    std::vector<Push> all = pushes.pushes();
    ASSERT_EQ(all.size(), before + 150);
    for (int i = 0; i < 150; i++) {
      EXPECT_EQ(all[before + i].name, L"Target.Up(host" + std::to_wstring(i) + L")");
      EXPECT_EQ(all[before + i].number, i);
    }
  }
  // A chunked body over the limit is refused while it arrives.
  Answer a = Send(url, "POST", std::string(200 * 1024, 'x'), 4096);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, "Request too large");
}

TEST_F(PrometheusReceiverTest, ServesOnIPv6Loopback) {
  if (kvtest::FreeLoopbackPort(true) == 0)
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  std::string base = Start(L"::1");
  ASSERT_FALSE(base.empty());
  Answer a = Send(base + "/api/v1/write", "POST", Body(1));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "OK");
  EXPECT_EQ(pushes.pushes().size(), 1u);
}

// A client that disappears in the middle of its body leaves nothing behind (the leak
// checker of the sanitizer build watches the buffer) and does not disturb the next request.
TEST_F(PrometheusReceiverTest, AbandonedUploadIsReleased) {
  std::string base = Start();
  uint16_t port = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  SockAddrBuffer sa;
  InetAddress::parse(L"127.0.0.1").fillSockAddr(&sa, port);
  ASSERT_EQ(connect(fd, &sa.sa, sizeof(sa.sa4)), 0);
  std::string partial = "POST /api/v1/write HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(3000, 'y');
  ASSERT_EQ(send(fd, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  usleep(100 * 1000);
  close(fd);
  Answer a = Send(base + "/api/v1/write", "POST", Body(2));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(pushes.pushes().size(), 2u);
}

TEST_F(PrometheusReceiverTest, StartFailuresAndStop) {
  EXPECT_FALSE(StartReceiver(L"no.such.address", 9, L"/api/v1/write"));
  EXPECT_TRUE(log.hasLine(L"E Invalid listen address: no.such.address"));
  StopReceiver();  // never started: nothing to do
  EXPECT_FALSE(log.hasLine(L"D1 HTTP server stopped"));
  ASSERT_FALSE(Start().empty());
  StopReceiver();
  EXPECT_TRUE(log.hasLine(L"D1 HTTP server stopped"));
}

}  // namespace

namespace {

TEST(PrometheusReceiverLimit, MaxRequestSizeComesFromTheConfiguration) {
  LogCapture log(1);
  uint16_t port = kvtest::FreeLoopbackPort();
  ASSERT_TRUE(InitFromText("[Prometheus]\nMaxRequestSize = 100\nPort = " + std::to_string(port) + "\n"));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/write";
  EXPECT_EQ(Send(url, "POST", std::string(101, 'x')).status, 413);
  EXPECT_EQ(Send(url, "POST", std::string(100, 'x')).status, 400);  // within the limit, not snappy
  EXPECT_EQ(Send(url, "POST", std::string(101, 'x'), 7).status, 413);
  PrometheusShutdown();
  PrometheusClearState();
}

}  // namespace
