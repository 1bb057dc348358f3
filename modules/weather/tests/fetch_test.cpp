// FetchUrl against a real HTTPS server on loopback, and the header capture rules.
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

#include "fetch.h"
#include "test_support.h"

namespace {

// Fixture that sends FetchUrl through the loopback HTTPS server of HttpsServiceTest. The
// validators persist across fetches within one test, so a second fetch sends what the first one
// captured. The body buffer is replaced on every fetch.
class WeatherFetchTest : public HttpsServiceTest {
protected:
  void SetUp() override {
    // Stops SetUp when the base setup failed, so no test runs without its server.
    ASSERT_NO_FATAL_FAILURE(HttpsServiceTest::SetUp());
    settings = fetchSettings("WeatherTest/1.0 (ops@example.org)");
    // Starts with empty validators, so a test's first request carries no If-Modified-Since.
    validators = {};
  }

  FetchResult fetch(const std::string& path) {
    // A fresh stream per fetch, so bodyText shows only the latest response.
    body = std::make_unique<ByteStream>(32768);
    return FetchUrl(&settings, server.url(path).c_str(), &validators, body.get());
  }
  // Copies every stored byte, including the terminating NUL that the tests expect after the
  // document.
  std::string bodyText() const { return std::string(reinterpret_cast<const char*>(body->buffer()), body->size()); }

  FetchSettings settings;
  CacheValidators validators;
  std::unique_ptr<ByteStream> body;
};

// Ok sets only the body and headers. The status stays whatever TestResponse starts with, which the
// tests treat as a success.
TestResponse Ok(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  TestResponse r;
  r.body = body;
  r.headers = std::move(headers);
  return r;
}

TestResponse Status(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  TestResponse r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

// EXPIRES_TIME is the Unix time that the EXPIRES text must be read as. LAST_MODIFIED is one hour
// earlier.
const char* const LAST_MODIFIED = "Tue, 01 Oct 2024 10:00:00 GMT";
const char* const EXPIRES = "Tue, 01 Oct 2024 11:00:00 GMT";
constexpr int64_t EXPIRES_TIME = 1727780400;

}  // namespace

TEST_F(WeatherFetchTest, ConditionalRequestsFollowTheValidators) {
  // Answers like MET Norway: 304 when If-Modified-Since matches, else the document.
  server.route("/doc", [](const RecordedRequest& r) {
    // Answers 304 only when the client echoes exactly the Last-Modified value from the first
    // answer.
    if (r.header("if-modified-since") == LAST_MODIFIED) return Status(304, {{"Expires", EXPIRES}});
    return Ok("{\"v\": 1}", {{"Last-Modified", LAST_MODIFIED}});
  });

  ASSERT_EQ(fetch("/doc?lat=1&lon=2"), FetchResult::Success);
  EXPECT_EQ(bodyText(), std::string("{\"v\": 1}") + '\0');  // terminated for the parsers
  EXPECT_STREQ(validators.lastModified, LAST_MODIFIED);
  EXPECT_EQ(validators.expires, 0);  // no Expires: the next poll asks again

  // The second fetch sends the Last-Modified captured by the first. The 304 carries Expires, which
  // is now stored.
  ASSERT_EQ(fetch("/doc?lat=1&lon=2"), FetchResult::NotModified);
  EXPECT_STREQ(validators.lastModified, LAST_MODIFIED);
  EXPECT_EQ(validators.expires, EXPIRES_TIME);

  auto requests = server.requestsTo("/doc");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].hasHeader("if-modified-since"));
  EXPECT_EQ(requests[1].header("if-modified-since"), LAST_MODIFIED);
  EXPECT_EQ(requests[0].header("user-agent"), "WeatherTest/1.0 (ops@example.org)");
  // The client offers gzip, which the compressed-body test relies on.
  EXPECT_NE(requests[0].header("accept-encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(requests[0].args.at("lat"), "1");

  // A 304 without Expires clears the expiry and keeps Last-Modified.
  server.route("/doc", [](const RecordedRequest&) { return Status(304); });
  ASSERT_EQ(fetch("/doc"), FetchResult::NotModified);
  EXPECT_EQ(validators.expires, 0);
  EXPECT_STREQ(validators.lastModified, LAST_MODIFIED);

  // A 200 replaces both: no Last-Modified clears it, an unreadable Expires gives 0.
  validators.expires = 42;
  // The preset 42 shows that a 200 overwrites the expiry, and "0" cannot be read as a date, so the
  // expiry becomes 0.
  server.route("/doc", [](const RecordedRequest&) { return Ok("{}", {{"Expires", "0"}}); });
  ASSERT_EQ(fetch("/doc"), FetchResult::Success);
  EXPECT_STREQ(validators.lastModified, "");
  EXPECT_EQ(validators.expires, 0);

  // Header names in any case (203 is a 2xx like any other).
  server.route("/doc", [](const RecordedRequest&) {
    TestResponse r = Ok("{}", {{"expires", EXPIRES}, {"last-modified", LAST_MODIFIED}});
    r.status = 203;
    return r;
  });
  ASSERT_EQ(fetch("/doc"), FetchResult::Success);
  EXPECT_EQ(validators.expires, EXPIRES_TIME);
  EXPECT_STREQ(validators.lastModified, LAST_MODIFIED);
}

// Feeds single header lines to CaptureHeaderLine. Each case starts from lastModified "old" and
// expires 7, so a field left at those values means the line was ignored. The name must be followed
// directly by a colon, surrounding blanks are trimmed, and an Expires at or before the epoch reads
// as 0. A Last-Modified longer than 63 characters is cut to 63.
TEST(WeatherCaptureHeaderLine, Table) {
  struct Case {
    const char* line;
    int64_t expires;
    const char* lastModified;
  } cases[] = {
      {"Expires: Tue, 01 Oct 2024 11:00:00 GMT\r\n", EXPIRES_TIME, "old"},
      {"expires:   Tue, 01 Oct 2024 11:00:00 GMT  \r\n", EXPIRES_TIME, "old"},
      {"EXPIRES:\tTue, 01 Oct 2024 11:00:00 GMT\t\r\n", EXPIRES_TIME, "old"},
      {"Expires: 0\r\n", 0, "old"},
      {"Expires: -1\r\n", 0, "old"},
      {"Expires: whenever\r\n", 0, "old"},
      {"Expires: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 0, "old"},
      {"Expires : Tue, 01 Oct 2024 11:00:00 GMT\r\n", 7, "old"},
      {"X-Expires: Tue, 01 Oct 2024 11:00:00 GMT\r\n", 7, "old"},
      {"Expires\r\n", 7, "old"},
      {"Last-Modified:  Tue, 01 Oct 2024 10:00:00 GMT \r\n", 7, LAST_MODIFIED},
      {"LAST-MODIFIED: anything at all\r\n", 7, "anything at all"},
      {"Last-Modified:\r\n", 7, ""},
      {"Last-Modified : x\r\n", 7, "old"},
      {"Last-Modified: 0123456789012345678901234567890123456789012345678901234567890123456789\r\n", 7,
       "012345678901234567890123456789012345678901234567890123456789012"},
      // A new status line starts a new response: validators of a redirect do not carry over.
      {"HTTP/1.1 200 OK\r\n", 0, ""},
      {"HTTP/2 301\r\n", 0, ""},
      {"\r\n", 7, "old"},
  };
  for (const Case& c : cases) {
    // A new CacheValidators per case, so no case sees another case's result.
    CacheValidators v;
    strlcpy(v.lastModified, "old", sizeof(v.lastModified));
    v.expires = 7;
    CaptureHeaderLine(c.line, strlen(c.line), &v);
    EXPECT_EQ(v.expires, c.expires) << c.line;
    EXPECT_STREQ(v.lastModified, c.lastModified) << c.line;
  }
}

// Failed answers leave the stored validators untouched, even when a 503 carries Expires. An
// unrouted path is answered with 404. The logged URL stops before the query, so the apikey value
// never reaches the log.
TEST_F(WeatherFetchTest, HttpErrorsFailAndKeepValidatorsAndLogNoQuery) {
  server.route("/error", [](const RecordedRequest&) {
    TestResponse r = Ok(ReadFixture("openmeteo_error.json"));
    r.status = 400;
    return r;
  });
  server.route("/busy", [](const RecordedRequest&) { return Status(503, {{"Expires", EXPIRES}}); });
  // Preset validators that every failure below must leave exactly as they are.
  strlcpy(validators.lastModified, LAST_MODIFIED, sizeof(validators.lastModified));
  validators.expires = 5;

  LogCapture log;
  EXPECT_EQ(fetch("/missing?latitude=1&apikey=SECRET"), FetchResult::Failed);
  EXPECT_EQ(fetch("/error?apikey=SECRET"), FetchResult::Failed);
  EXPECT_EQ(fetch("/busy"), FetchResult::Failed);
  EXPECT_STREQ(validators.lastModified, LAST_MODIFIED);
  EXPECT_EQ(validators.expires, 5);

  EXPECT_TRUE(log.has(L"HTTP response code 404 for [https://127.0.0.1:" + std::to_wstring(server.port()) + L"/missing]",
                      KVLOG_DEBUG, 5));
  EXPECT_TRUE(log.has(L"HTTP response code 400 for [https://127.0.0.1:" + std::to_wstring(server.port()) + L"/error]",
                      KVLOG_DEBUG, 5));
  EXPECT_TRUE(log.has(L"HTTP response code 503 for [https://127.0.0.1:" + std::to_wstring(server.port()) + L"/busy]",
                      KVLOG_DEBUG, 5));
  // None of the three failures logged the query string.
  EXPECT_EQ(log.countContaining(L"SECRET"), 0);
}

TEST_F(WeatherFetchTest, RedirectsAreFollowedUpToFourTimesOverHttpsOnly) {
  server.route("/doc", [](const RecordedRequest&) { return Ok("{\"final\": true}"); });
  // Route /hopN redirects to /hop(N-1), and /hop1 redirects to /doc. So /hop4 needs four redirects
  // and /hop5 needs five. Every hop also sends validators that must not survive into the final
  // response.
  for (int i = 1; i <= 5; i++) {
    std::string next = i == 1 ? "/doc" : "/hop" + std::to_string(i - 1);
    server.route("/hop" + std::to_string(i), [next](const RecordedRequest&) {
      return Status(302,
                    {{"Location", next}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"Expires", EXPIRES}});
    });
  }
  // Four hops: followed; the validators are those of the final response only.
  ASSERT_EQ(fetch("/hop4"), FetchResult::Success);
  EXPECT_EQ(bodyText(), std::string("{\"final\": true}") + '\0');
  // The final /doc answer had no Last-Modified or Expires, so both are cleared despite the hops.
  EXPECT_STREQ(validators.lastModified, "");
  EXPECT_EQ(validators.expires, 0);

  LogCapture log;
  EXPECT_EQ(fetch("/hop5"), FetchResult::Failed);
  EXPECT_TRUE(log.has(L"curl_easy_perform() failed (Maximum (4) redirects followed)", KVLOG_DEBUG, 5));

  // Leaving https is refused, even when a server redirects there.
  server.route("/plain", [this](const RecordedRequest&) {
    return Status(301, {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/doc"}});
  });
  EXPECT_EQ(fetch("/plain"), FetchResult::Failed);
  // Two failures so far: the /hop5 limit and the /plain redirect.
  EXPECT_EQ(log.countContaining(L"curl_easy_perform() failed ("), 2);
  body = std::make_unique<ByteStream>(1024);
  EXPECT_EQ(FetchUrl(&settings, ("http://127.0.0.1:" + std::to_string(server.port()) + "/doc").c_str(), &validators,
                     body.get()),
            FetchResult::Failed);
  // Only the /hop4 chain reached /doc. The http redirect and the direct http request sent nothing
  // to it.
  EXPECT_EQ(server.requestsTo("/doc").size(), 1u);
}

TEST_F(WeatherFetchTest, TlsVerificationFailuresAreTransferErrors) {
  server.route("/doc", [](const RecordedRequest&) { return Ok("{}"); });
  LogCapture log;
  // A CA that did not sign the server certificate makes verification fail.
  strlcpy(settings.caFile, pki().otherCaFile().c_str(), sizeof(settings.caFile));
  EXPECT_EQ(fetch("/doc"), FetchResult::Failed);
  EXPECT_EQ(log.countContaining(L"curl_easy_perform() failed (SSL certificate problem"), 1);

  // The certificate names 127.0.0.1 and localhost, not other loopback addresses.
  strlcpy(settings.caFile, pki().caFile().c_str(), sizeof(settings.caFile));
  body = std::make_unique<ByteStream>(1024);
  std::string otherName = "https://127.0.0.2:" + std::to_string(server.port()) + "/doc";
  EXPECT_EQ(FetchUrl(&settings, otherName.c_str(), &validators, body.get()), FetchResult::Failed);

  // A CA file that does not exist is reported before anything is sent.
  strlcpy(settings.caFile, (pki().dir() + "/absent.pem").c_str(), sizeof(settings.caFile));
  EXPECT_EQ(fetch("/doc"), FetchResult::Failed);
  EXPECT_TRUE(log.has(
      L"Cannot use CA certificate file " + std::wstring(pki().dir().begin(), pki().dir().end()) + L"/absent.pem",
      KVLOG_DEBUG, 5));
  // None of the three attempts got a request through to /doc.
  EXPECT_TRUE(server.requestsTo("/doc").empty());
}

TEST_F(WeatherFetchTest, SlowAnswersEndAtTheTimeout) {
  server.route("/slow", [](const RecordedRequest&) {
    TestResponse r = Ok("{}");
    r.delayMs = 5000;
    return r;
  });
  // The 400 ms limit against a 5000 ms delay. The 3000 ms bound below leaves room for a slow
  // machine while still proving the transfer was cut off.
  settings.timeoutMs = 400;
  LogCapture log;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch("/slow"), FetchResult::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(log.countContaining(L"curl_easy_perform() failed (Operation timed out after "), 1);
}

TEST_F(WeatherFetchTest, CompressedBodiesAreDecodedAndOversizedOnesRefused) {
  std::string document = ReadFixture("metno_compact.json");
  // The compressed fixture must come back byte for byte as the original text.
  server.route("/gzip", [document](const RecordedRequest&) {
    return Ok(GzipCompress(document), {{"Content-Encoding", "gzip"}});
  });
  ASSERT_EQ(fetch("/gzip"), FetchResult::Success);
  EXPECT_EQ(bodyText(), document + '\0');

  settings.maxResponseSize = 1024 * 1024;
  std::string big(2 * 1024 * 1024, ' ');
  server.route("/big", [big](const RecordedRequest&) { return Ok(big); });
  // 8 MiB of blanks that arrive as a few kilobytes of gzip.
  std::string bomb = GzipCompress(std::string(8 * 1024 * 1024, ' '));
  // Makes sure the bomb is small on the wire, so its refusal can only come from the decoded size.
  ASSERT_LT(bomb.size(), 64u * 1024);
  server.route("/bomb", [bomb](const RecordedRequest&) { return Ok(bomb, {{"Content-Encoding", "gzip"}}); });

  LogCapture log;
  EXPECT_EQ(fetch("/big?apikey=SECRET"), FetchResult::Failed);
  EXPECT_EQ(fetch("/bomb"), FetchResult::Failed);
  // The stream stops at the limit instead of holding all 8 MiB.
  EXPECT_LE(body->size(), 1024u * 1024);
  std::wstring prefix = L"Response for [https://127.0.0.1:" + std::to_wstring(server.port());
  EXPECT_TRUE(log.has(prefix + L"/big] exceeds 1048576 bytes; discarded", KVLOG_DEBUG, 5));
  EXPECT_TRUE(log.has(prefix + L"/bomb] exceeds 1048576 bytes; discarded", KVLOG_DEBUG, 5));
  // Both size refusals also end the transfer as transfer errors.
  EXPECT_EQ(log.countContaining(L"curl_easy_perform() failed ("), 2);
}

// ParseRetryAfter takes either delay seconds or an HTTP date and turns them into an absolute time
// after now, capped at now + 86400. Zero, negative, past, malformed, empty and null values give 0.
TEST(WeatherParseRetryAfter, DelaysAndDatesCappedAtOneDay) {
  const int64_t now = 1727780400;  // Tue, 01 Oct 2024 11:00:00 GMT
  struct Case {
    const char* value;
    int64_t expected;
  } cases[] = {
      {"120", now + 120},
      {"0", 0},
      {"86400", now + 86400},
      {"86401", now + 86400},
      {"99999999999999999999999", now + 86400},  // would overflow any integer
      {"Tue, 01 Oct 2024 11:05:00 GMT", now + 300},
      {"Tue, 01 Oct 2024 10:59:00 GMT", 0},  // already past
      {"Sat, 01 Feb 2025 00:00:00 GMT", now + 86400},
      {"-5", 0},
      {"12 seconds", 0},
      {"soon", 0},
      {"", 0},
      {nullptr, 0},
  };
  // A null value is printed as "null" so a failure message still names the case.
  for (const Case& c : cases) EXPECT_EQ(ParseRetryAfter(c.value, now), c.expected) << (c.value ? c.value : "null");
}
