// The receiver over real HTTP on loopback, with libcurl as the client.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "http_client.h"
#include "prometheus_module.h"
#include "receiver_gate.h"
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
    g_prometheus.maxRequestSize = 64 * 1024;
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
      if (port == 0) return "";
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
      AddSeries(
          &request,
          {{"__name__", "up"}, {"instance", "host" + std::to_string(i)}, {"id", std::to_string(i * 7919 % 1000003)}},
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

  const struct {
    const char* method;
    std::string url;
    std::string body;
    long status;
    const char* answer;
  } cases[] = {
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
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.LastRequestTime"), L"<result 2>");  // none accepted yet
  const int64_t before = GetCurrentTimeMs() / 1000;
  uint64_t bytesRead = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url + " (" + std::to_string(c.body.size()) + " bytes)");
    Answer a = Send(c.url, c.method, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    if (c.status == 200 || c.status == 400) bytesRead += c.body.size();
  }
  // The receiver's health counts each outcome; the samples of the unmapped series are received
  // but not pushed.
  const std::pair<const wchar_t*, std::wstring> figures[] = {
      {L"Prometheus.Receiver.Requests.Accepted", L"3"},   {L"Prometheus.Receiver.Requests.BadBody", L"3"},
      {L"Prometheus.Receiver.Requests.TooLarge", L"1"},   {L"Prometheus.Receiver.Requests.Busy", L"0"},
      {L"Prometheus.Receiver.Requests.AuthRefused", L"0"}, {L"Prometheus.Receiver.SamplesReceived", L"5"},
      {L"Prometheus.Receiver.SamplesPushed", L"4"},
      {L"Prometheus.Receiver.BytesReceived", std::to_wstring(bytesRead)},
  };
  for (const auto& f : figures) EXPECT_EQ(ModuleMetric(f.first), f.second) << String(f.first).toUtf8();
  const int64_t last = std::stoll(ModuleMetric(L"Prometheus.Receiver.LastRequestTime"));
  EXPECT_GE(last, before);
  EXPECT_LE(last, GetCurrentTimeMs() / 1000);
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
  if (kvtest::FreeLoopbackPort(true) == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
  std::string base = Start(L"::1");
  ASSERT_FALSE(base.empty());
  // The address as configured, without brackets: the line is matched by what it says.
  std::wstring port(base.begin() + static_cast<long>(base.rfind(':')) + 1, base.end());
  EXPECT_TRUE(log.hasLine(L"I Listening on http://::1:" + port + L"/api/v1/write"));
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
  sockaddr* address = InetAddress::parse(L"127.0.0.1").fillSockAddr(&sa, port);
  ASSERT_EQ(connect(fd, address, sizeof(sockaddr_in)), 0);
  std::string partial =
      "POST /api/v1/write HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(3000, 'y');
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

namespace {

// Several receiver threads handle requests of several clients at once; every sample arrives
// under its own name with its own value (run under ThreadSanitizer too).
TEST(PrometheusReceiverThreads, ConcurrentRequestsAllArrive) {
  LogCapture log(1);
  PushCapture pushes;
  uint16_t port = kvtest::FreeLoopbackPort();
  ASSERT_TRUE(InitFromText("[Prometheus]\nReceiverThreads = 4\nPort = " + std::to_string(port) +
                           "\nMetric = up:Target.Up:instance,job\n"));
  EXPECT_EQ(g_prometheus.receiverThreads, 4u);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/write";
  constexpr int kClients = 6, kRequests = 10, kSeries = 40;
  std::vector<std::thread> clients;
  std::atomic<int> accepted{0};
  for (int c = 0; c < kClients; c++)
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRequests; r++) {
        prometheus::WriteRequest request;
        for (int s = 0; s < kSeries; s++)
          AddSeries(
              &request,
              {{"__name__", "up"}, {"instance", "c" + std::to_string(c)}, {"job", std::to_string(r * kSeries + s)}},
              {static_cast<double>(c * 100000 + r * kSeries + s)});
        Answer a = Send(url, "POST", MakeBody(request));
        if (a.status == 200 && a.body == "OK") accepted++;
      }
    });
  for (auto& t : clients) t.join();
  PrometheusShutdown();
  PrometheusClearState();

  EXPECT_EQ(accepted.load(), kClients * kRequests);
  std::map<std::wstring, double> received;
  for (const Push& p : pushes.pushes()) received[p.name] = p.number;
  ASSERT_EQ(pushes.pushes().size(), static_cast<size_t>(kClients * kRequests * kSeries));
  ASSERT_EQ(received.size(), pushes.pushes().size());
  for (int c = 0; c < kClients; c++)
    for (int i = 0; i < kRequests * kSeries; i++)
      EXPECT_EQ(received[L"Target.Up(c" + std::to_wstring(c) + L"," + std::to_wstring(i) + L")"], c * 100000 + i);
}

// A raw connection that sends `text` and then stalls; -1 when it cannot connect.
int OpenStalled(uint16_t port, const std::string& text) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  SockAddrBuffer sa;
  sockaddr* address = InetAddress::parse(L"127.0.0.1").fillSockAddr(&sa, port);
  if (connect(fd, address, sizeof(sockaddr_in)) != 0) {
    close(fd);
    return -1;
  }
  // The server may close a connection over its limit at once; what was written then is lost.
  (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  return fd;
}

// Headers and part of a body, then nothing.
int OpenStalledUpload(uint16_t port, size_t announced, size_t sent) {
  return OpenStalled(port, "POST /api/v1/write HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(announced) +
                               "\r\n\r\n" + std::string(sent, 'y'));
}

// Everything the server sends until it closes the connection (or the time is up).
std::string ReadUntilClosed(int fd, int timeoutMs) {
  struct timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string received;
  char buffer[512];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) received.append(buffer, static_cast<size_t>(n));
  return received;
}

// True when the server closed the connection within the time (reads until end of stream).
bool ClosedByServer(int fd, int timeoutMs) {
  struct timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  char buffer[512];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;  // timed out
  }
}

// Many clients that upload slowly at once: the bodies held together stay within the budget,
// connections over the limit take the place of the oldest stalled ones, stalled ones are closed
// after the idle time-out, and a normal request is answered afterwards.
TEST(PrometheusReceiverLimit, ManySlowUploadsStayWithinTheBounds) {
  LogCapture log(1);
  PushCapture pushes;
  uint16_t port = kvtest::FreeLoopbackPort();
  ASSERT_TRUE(
      InitFromText("[Prometheus]\nReceiverThreads = 2\nMaxConnections = 16\nIdleTimeout = 1\n"
                   "MaxRequestSize = 400000\nMaxBufferedBytes = 1000000\nPort = " +
                   std::to_string(port) + "\nMetric = up:Target.Up:instance\n"));
  std::vector<int> uploads;
  uint64_t peak = 0;
  for (int i = 0; i < 48; i++) {
    uploads.push_back(OpenStalledUpload(port, 300000, 150000));
    peak = std::max(peak, ReceiverBufferedBytes());
  }
  for (int i = 0; i < 20; i++) {
    usleep(20 * 1000);
    peak = std::max(peak, ReceiverBufferedBytes());
  }
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak, 1000000u);

  // Every stalled upload is closed: at once when a newer one takes its slot, else after the
  // idle time-out.
  int closed = 0;
  for (int fd : uploads) {
    if (fd >= 0 && ClosedByServer(fd, 5000)) closed++;
    if (fd >= 0) close(fd);
  }
  EXPECT_EQ(closed, static_cast<int>(std::count_if(uploads.begin(), uploads.end(), [](int fd) { return fd >= 0; })));
  EXPECT_EQ(ReceiverBufferedBytes(), 0u);

  prometheus::WriteRequest request;
  AddSeries(&request, {{"__name__", "up"}, {"instance", "after"}}, {1});
  Answer a = Send("http://127.0.0.1:" + std::to_string(port) + "/api/v1/write", "POST", MakeBody(request));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "OK");
  ASSERT_EQ(pushes.pushes().size(), 1u);
  EXPECT_EQ(pushes.pushes()[0].name, L"Target.Up(after)");
  PrometheusShutdown();
  PrometheusClearState();
}

// Bodies that do not fit in what the other uploads left of the budget are refused with a
// status that senders retry, and the budget is whole again afterwards.
TEST(PrometheusReceiverLimit, BodyOverTheSharedBudgetIsRetriable) {
  LogCapture log(1);
  uint16_t port = kvtest::FreeLoopbackPort();
  ASSERT_TRUE(InitFromText(
      "[Prometheus]\nMaxRequestSize = 300000\nMaxBufferedBytes = 300000\nPort = " + std::to_string(port) + "\n"));
  int holder = OpenStalledUpload(port, 250000, 200000);
  for (int i = 0; i < 100 && ReceiverBufferedBytes() < 200000; i++) usleep(10 * 1000);
  ASSERT_GE(ReceiverBufferedBytes(), 200000u);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/write";
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.OpenConnections"), L"1");  // the stalled upload
  Answer busy = Send(url, "POST", std::string(150000, 'x'));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "Server busy");
  EXPECT_EQ(ModuleMetric(L"Prometheus.Receiver.Requests.Busy"), L"1");
  close(holder);
  for (int i = 0; i < 100 && ReceiverBufferedBytes() != 0; i++) usleep(10 * 1000);
  EXPECT_EQ(ReceiverBufferedBytes(), 0u);
  EXPECT_EQ(Send(url, "POST", std::string(150000, 'x')).status, 400);  // fits now; not snappy
  PrometheusShutdown();
  PrometheusClearState();
}

}  // namespace

namespace {

// Hundreds of connections that never finish their headers or their bodies, against a handful
// of slots: each normal sender still gets its answer, the oldest stalled connections make way
// (those still in their headers told to come back later), and the receiver stops at once
// although uploads are in progress.
TEST(PrometheusReceiverLimit, NormalSendersAreAnsweredBesideManySlowOnes) {
  LogCapture log(1);
  PushCapture pushes;
  uint16_t port = kvtest::FreeLoopbackPort();
  ASSERT_TRUE(InitFromText("[Prometheus]\nMaxConnections = 16\nPort = " + std::to_string(port) +
                           "\nMetric = up:Target.Up:instance\n"));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/write";
  std::vector<int> slow;
  int answered = 0;
  for (int i = 0; i < 300; i++) {
    if (i % 3 == 0)
      slow.push_back(OpenStalled(port, "POST /api/v1/write HTTP/1.1\r\nHost: x\r\nX-Slow: "));  // headers unfinished
    else if (i % 3 == 1)
      slow.push_back(OpenStalledUpload(port, 100000, 0));  // headers, then nothing
    else
      slow.push_back(OpenStalledUpload(port, 100000, 100));  // a trickle that stopped
    if (i % 50 == 49) {
      prometheus::WriteRequest request;
      AddSeries(&request, {{"__name__", "up"}, {"instance", "normal" + std::to_string(i)}}, {1});
      Answer a = Send(url, "POST", MakeBody(request));
      EXPECT_EQ(a.status, 200) << "after " << i + 1 << " slow connections";
      answered += a.status == 200;
    }
  }
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(pushes.pushes().size(), 6u);
  EXPECT_LE(GateLiveConnections(), 16u);

  std::string first = ReadUntilClosed(slow[0], 5000);
  EXPECT_EQ(first.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("\r\nRetry-After: 1\r\n"), std::string::npos) << first;

  uint64_t before = GetMonotonicClockMs();
  PrometheusShutdown();
  // Nothing waits for the stalled bodies (they would hold on for the 30 s idle time-out).
  EXPECT_LT(GetMonotonicClockMs() - before, 10000u);
  for (int fd : slow)
    if (fd >= 0) close(fd);
  PrometheusClearState();
}

}  // namespace
