/*
 * Exercises the in-process test HTTP server. It covers route choice by exact path and then longest
 * prefix, the record of requests, and stop() cutting a held-back answer short. It also covers
 * HTTPS served with certificates from the test CA. Plain requests go through the project's
 * HttpGet. HTTPS requests use a local curl GET that trusts a single CA file, so trust is judged by
 * curl itself and not by the client under test.
 */
#include "test_http_server.h"

#include <curl/curl.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "gzip.h"
#include "http_client.h"
#include "test_ca.h"

namespace {

// curl write callback: appends each chunk to the std::string given as write data. Returning the
// full byte count tells curl that the whole chunk was taken.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A GET that trusts only `caFile`, with curl's own verification of peer and host name.
CURLcode SecureGet(const std::string& url, const std::string& caFile, std::string* body) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // With no CA path, the CAINFO file is the only source of trust, so the system's certificates
  // cannot make a wrong server verify.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  // Bypasses any proxy set in the environment so the request goes straight to 127.0.0.1.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc;
}

kvtest::TestResponse Answer(int status, const std::string& body) {
  kvtest::TestResponse r;
  r.status = status;
  r.body = body;
  return r;
}

TEST(TestHttpServerTest, RoutesExactPathsThenLongestPrefixAndRecords) {
  kvtest::TestHttpServer server;
  server.route("/a", [](const kvtest::RecordedRequest&) { return Answer(200, "exact"); });
  // This prefix is the same string as the exact route: "/a" itself must still reach the exact
  // handler, while "/ax" falls to this prefix.
  server.routePrefix("/a", [](const kvtest::RecordedRequest&) { return Answer(201, "short"); });
  server.routePrefix("/a/b/", [](const kvtest::RecordedRequest& r) {
    // The request sends no x-test header, so header() adds an empty string; that is why the
    // expected body ends in a space.
    return Answer(202, "long " + r.path + " " + r.args.at("q") + " " + r.header("x-test"));
  });
  ASSERT_TRUE(server.start());
  // The query's %20 comes back decoded in args, so q=1%202 reads as "1 2". "/b" matches no route
  // and gets 404 with "not found".
  const struct {
    const char* path;
    long status;
    const char* body;
  } cases[] = {
      {"/a", 200, "exact"},
      {"/ax", 201, "short"},
      {"/a/b/c?q=1%202", 202, "long /a/b/c 1 2 "},
      {"/b", 404, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string body;
    EXPECT_EQ(kvtest::HttpGet(server.url(c.path), &body, 10000), c.status);
    EXPECT_EQ(body, c.body);
  }
  // All four requests are recorded, including the unmatched one.
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.requestsTo("/ax").size(), 1u);
  server.clearRequests();
  EXPECT_TRUE(server.requests().empty());
}

TEST(TestHttpServerTest, StoppingCutsAHeldBackAnswerShort) {
  kvtest::TestHttpServer server;
  server.route("/slow", [](const kvtest::RecordedRequest&) {
    kvtest::TestResponse r;
    r.delayMs = 60000;
    return r;
  });
  ASSERT_TRUE(server.start());
  std::thread client([&] {
    std::string body;
    kvtest::HttpGet(server.url("/slow"), &body, 30000);
  });
  // Polls up to 200 × 10 ms = 2 s until the slow request is recorded, so stop() is called while
  // its answer is held back.
  for (int i = 0; i < 200 && server.requests().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = std::chrono::steady_clock::now();
  server.stop();
  client.join();
  // The answer was held for 60 s and the client allowed 30 s, so finishing in under 20 s shows
  // that stop() ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(TestHttpServerTest, HttpsIsTrustedThroughTheTestCaOnly) {
  kvtest::TestCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  ASSERT_TRUE(ca.addServerCertificate("elsewhere", "DNS:other.example"));
  kvtest::TestHttpServer server, elsewhere;
  for (kvtest::TestHttpServer* s : {&server, &elsewhere})
    s->route("/x", [](const kvtest::RecordedRequest&) {
      kvtest::TestResponse r;
      r.body = kvtest::GzipCompress("hello");
      r.headers = {{"Content-Encoding", "gzip"}};
      return r;
    });
  // start(ca) serves HTTPS with the CA's own server certificate. "elsewhere" gets a certificate
  // from the same CA but for another host name.
  ASSERT_TRUE(server.start(ca));
  ASSERT_TRUE(elsewhere.startTls(ca.certificate("elsewhere"), ca.key("elsewhere")));
  EXPECT_EQ(server.url("/x").rfind("https://127.0.0.1:", 0), 0u);

  std::string body;
  EXPECT_EQ(SecureGet(server.url("/x"), ca.caFile(), &body), CURLE_OK);
  // The body stays gzip-compressed because this curl handle does not ask for content decoding.
  EXPECT_EQ(kvtest::GzipDecompress(body), "hello");
  // The server's certificate was not signed by the other CA, so verification fails; body is reused
  // and only the code matters.
  EXPECT_EQ(SecureGet(server.url("/x"), ca.otherCaFile(), &body), CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_EQ(SecureGet(elsewhere.url("/x"), ca.caFile(), &body), CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
