// The in-place walk and dump of encoded requests against libprotobuf's generated classes: the
// same accept/refuse decision and the same pushes and log lines for the wire forms that
// decoders tend to get wrong.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "prometheus_module.h"
#include "test_support.h"
#include "write_request_oracle.h"

namespace {

// ---- wire-format builders -------------------------------------------------------------------
std::string Varint(uint64_t v) {
  // Seven bits per byte, low bits first, with the high bit set on every byte but the last: 300
  // gives 0xAC 0x02.
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}
// A varint in five bytes, the longest form libprotobuf takes for a tag or a length.
std::string Padded(uint64_t v) {
  std::string out;
  // Four bytes that each carry a continuation bit, then the rest of v as the fifth byte.
  // Padded(18) is 0x92 0x80 0x80 0x80 0x00, which is the same number as the one-byte 0x12.
  for (int i = 0; i < 4; i++, v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}
// The field number goes above the three wire-type bits. Tag(1, 2) is 10, a length-delimited field
// 1, which is a series in a request and a label in a series.
std::string Tag(uint32_t number, uint32_t wireType) { return Varint((number << 3) | wireType); }
std::string Len(uint32_t number, const std::string& contents) {
  // Every other builder nests through this one, so each length covers exactly the bytes of
  // contents.
  return Tag(number, 2) + Varint(contents.size()) + contents;
}
std::string Double(uint32_t number, double v) {
  std::string out = Tag(number, 1);
  // Copies the eight bytes of v as they lie in memory, after a fixed64 tag.
  out.append(reinterpret_cast<const char*>(&v), 8);
  return out;
}
// Field 1 is the name and field 2 the value; the label message is wrapped by the caller.
std::string Label(const std::string& name, const std::string& value) { return Len(1, name) + Len(2, value); }
std::string Series(const std::string& contents) { return Len(1, contents); }
std::string Up(const std::string& instance, double value) {
  // Series contents, without the outer field: a name label, an instance label and one sample whose
  // field 1 holds value.
  return Len(1, Label("__name__", "up")) + Len(1, Label("instance", instance)) + Len(2, Double(1, value));
}

class PrometheusWireWalkTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The expected events below show the resulting pushes: an up series as Up(instance, job) with
    // a number, and an info series as Info(instance) with a quoted text.
    LoadMappingsFromText("[Prometheus]\nMetric = up:Up:instance,job\nMetric = info:Info:instance:job,instance\n");
  }
  // Runs after each test, so the mappings and pushes of one test do not carry into the next.
  void TearDown() override { PrometheusClearState(); }
};

TEST_F(PrometheusWireWalkTest, DecidesAndPushesAsTheGeneratedClasses) {
  const std::string up = Series(Up("h1", 1));
  // Series contents spelled with five-byte varints: Padded(18) is the tag of field 2,
  // length-delimited (2 << 3 | 2), and Padded(9) is the length of Double(1, 3), one tag byte and
  // eight value bytes.
  const std::string paddedSeries = Len(1, Label("__name__", "up")) + Padded(18) + Padded(9) + Double(1, 3);
  const std::string nested100 = [] {  // groups nested to libprotobuf's depth limit, and one more
    std::string s;
    // Start tags of unknown field 9 (wire type 3), closed below by as many end tags (wire type 4)
    // in reverse order. The 101-deep case wraps this in two more groups.
    for (int i = 0; i < 99; i++) s += Tag(9, 3);
    for (int i = 0; i < 99; i++) s += Tag(9, 4);
    return s;
  }();
  // Each case has bytes for a whole request and libprotobuf's expected verdict. Events are
  // compared only against the generated-class walk, which keeps the expectations free of
  // hand-written event lists.
  const struct {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"empty", "", true},
      {"one series", up, true},
      {"unknown fields of every wire type",
       Tag(15, 0) + Varint(300) + Tag(16, 1) + std::string(8, 'x') + Tag(17, 5) + "abcd" + Len(2, "reserved") +
           Series(Len(1, Label("__name__", "up") + Tag(7, 0) + Varint(1)) + Len(2, Double(1, 3) + Tag(3, 5) + "zzzz") +
                  Len(9, "?")),
       true},
      {"known number, other wire type: skipped",
       Tag(1, 0) + Varint(5) + Series(Tag(2, 1) + std::string(8, 0) + Up("h2", 2)) +
           Series(Len(1, Tag(1, 0) + Varint(1) + Len(2, "v") + Len(1, "__name__") + Tag(2, 5) + "1234") +
                  Len(2, Tag(1, 5) + "abcd" + Tag(1, 0) + Varint(9))),
       true},
      {"label and sample fields given twice: last wins",
       Series(Len(1, Len(1, "job") + Len(2, "a") + Len(1, "__name__") + Len(2, "up")) +
              Len(1, Label("instance", "x") + Len(2, "y")) + Len(2, Double(1, 1) + Double(1, 7))),
       true},
      {"first of two same-named labels counts",
       Series(Len(1, Label("__name__", "up")) + Len(1, Label("__name__", "info")) + Len(1, Label("instance", "a")) +
              Len(1, Label("instance", "b")) + Len(2, Double(1, 4))),
       true},
      {"labels after samples, several samples, missing value",
       Series(Len(2, Double(1, 1)) + Len(2, "") + Len(1, Label("__name__", "info")) + Len(1, Label("job", "j")) +
              Len(2, Double(1, 2))),
       true},
      {"series without name, unmapped name, embedded NUL",
       Series(Len(1, Label("job", "x")) + Len(2, "")) + Series(Len(1, Label("__name__", "other")) + Len(2, "")) +
           Series(Len(1, Label(std::string("__name__\0", 9), "up")) + Len(2, "")) +
           Series(Len(1, Label("__name__", std::string("up\0x", 4))) + Len(2, "")),
       true},
      {"histograms and exemplars, packed and unpacked",
       Series(Len(1, Label("__name__", "up")) + Len(3, Len(1, Label("t", "1")) + Double(2, 1) + Tag(3, 0) + Varint(5)) +
              Len(4, Tag(1, 0) + Varint(3) + Double(2, 1.5) + Tag(4, 0) + Varint(3) +
                         Len(8, Tag(1, 0) + Varint(1) + Tag(2, 0) + Varint(2)) + Len(9, Varint(1) + Varint(300)) +
                         Tag(9, 0) + Varint(4) + Len(10, std::string(16, 0)) + Double(10, 2) + Len(12, "") +
                         Len(13, std::string(8, 1)) + Tag(14, 0) + Varint(77) + Len(16, std::string(8, 2)) +
                         Double(16, 1) + Tag(13, 5) + "1234" + Len(2, "bucket counts as bytes are unknown") +
                         Len(1, "x")) +
              Len(2, Double(1, 9))),
       true},
      {"metadata", Len(3, Tag(1, 0) + Varint(3) + Len(2, "m") + Len(4, "help") + Len(5, "s") + Len(3, "\xff")) + up,
       true},
      {"non-minimal tags and lengths", Padded(10) + Padded(paddedSeries.size()) + paddedSeries + up, true},
      {"groups, nested and ended by their own number",
       Tag(20, 3) + Tag(21, 3) + Tag(1, 0) + Varint(1) + Tag(21, 4) + Tag(20, 4) + up, true},
      {"groups nested 99 deep", nested100, true},
      {"groups nested 101 deep", Tag(9, 3) + Tag(9, 3) + nested100 + Tag(9, 4) + Tag(9, 4), false},
      {"group ended by another number", Tag(20, 3) + Tag(21, 4) + up, false},
      {"group never ended", up + Tag(20, 3) + Tag(1, 0) + Varint(1), false},
      {"group inside a series left open at its end", Series(Len(1, Label("__name__", "up")) + Tag(5, 3)) + Tag(5, 4),
       false},
      {"end-group tag outside a group", up + Tag(20, 4), false},
      {"tag 0", up + std::string(1, 0), false},
      {"field number 0", up + Tag(0, 0) + Varint(1), false},
      {"wire types 6 and 7", up + Tag(3, 6), false},
      {"wire type 7 in a series", Series(Tag(3, 7)), false},
      {"truncated tag", up + "\x80", false},
      {"truncated varint", up + Tag(9, 0) + "\xff\xff", false},
      {"varint of 11 bytes", Tag(9, 0) + std::string(10, '\xff') + std::string(1, 1), false},
      {"varint of 10 bytes (overflowing)", Tag(9, 0) + std::string(9, '\xff') + std::string(1, 0x7f) + up, true},
      {"tag of 6 bytes", std::string("\x88\x80\x80\x80\x80\x00", 6), false},
      {"tag of 5 bytes wrapping to field 1", std::string("\x8a\x80\x80\x80\x10", 5) + Varint(0), true},
      {"tag of 5 bytes wrapping to an unknown field", std::string("\xf8\x80\x80\x80\x10", 5) + Varint(0) + up, true},
      {"length beyond the buffer", up + Tag(9, 2) + Varint(100) + "abc", false},
      {"length of 2 GiB", up + Tag(9, 2) + std::string("\x80\x80\x80\x80\x08", 5), false},
      {"series longer than the request", Tag(1, 2) + Varint(up.size() + 5) + up, false},
      {"sample longer than its series", Series(Tag(2, 2) + Varint(10) + Double(1, 1)), false},
      {"truncated double", Series(Len(2, Tag(1, 1) + "1234")), false},
      {"fixed32 truncated in a label", Series(Len(1, Tag(3, 5) + "12")), false},
      {"invalid UTF-8 in a label value", Series(Len(1, Label("__name__", "up\xff"))), false},
      {"invalid UTF-8 in a label name, later overwritten", Series(Len(1, Len(1, "\xc0\x80") + Len(1, "job"))), false},
      {"invalid UTF-8 in an exemplar label", Series(Len(3, Len(1, Label("a", "\xed\xa0\x80")))), false},
      {"invalid UTF-8 in metadata help", Len(3, Len(4, "\xf4\x90\x80\x80")), false},
      {"invalid UTF-8 in an unknown field: ignored", Len(9, "\xff\xfe") + up, true},
      {"valid multi-byte UTF-8",
       Series(Len(1, Label("__name__", "up")) + Len(1, Label("instance", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")) +
              Len(2, Double(1, 1))),
       true},
      {"truncated UTF-8 sequence", Series(Len(1, Label("x", "\xe2\x82"))), false},
      {"packed doubles not a multiple of 8", Series(Len(4, Len(10, std::string(12, 0)))), false},
      {"packed varints overrunning their field", Series(Len(4, Len(9, "\x01\x80"))), false},
      {"depth: exemplar label at depth 3", Series(Len(3, Len(1, Label("a", "b")))), true},
  };
  for (const auto& c : cases) {
    // Names the failing case in every assertion message, since the loop runs several dozen cases.
    SCOPED_TRACE(c.name);
    // Level 9 dumps the request first; 8 logs every series; below 6 series without a mapping
    // are passed over silently.
    for (int level : {9, 8, 5}) {
      SCOPED_TRACE(level);
      // The same bytes go through both walks at each level. The dump at 9 and the per-series logs
      // at 8 must then match line for line as well as the pushes.
      WalkOutcome decoded = WalkDecoded(c.bytes, level);
      WalkOutcome inPlace = WalkInPlace(c.bytes, level);
      // Checks the test's own expectation against libprotobuf first, so a wrongly built case is
      // told apart from a disagreement between the walks.
      EXPECT_EQ(decoded.accepted, c.accepted) << "libprotobuf decides otherwise than expected";
      EXPECT_EQ(inPlace.accepted, decoded.accepted);
      EXPECT_EQ(inPlace.events, decoded.events);
    }
  }
  // One anchor beside the comparison: the last name, value and sample value of a field given
  // twice are the ones pushed.
  const double seven = 7;
  // The sample value is given as its exact bit pattern, the same form Bits produces below.
  uint64_t bits;
  memcpy(&bits, &seven, 8);
  // Case 4 keeps the last of each repeated field. The label's name (job, then __name__), its value
  // (a, then up), the instance value (x, then y) and the sample (1, then 7) resolve to up, up, y
  // and 7, so one Up(y,) push with 7 is expected.
  EXPECT_EQ(WalkInPlace(cases[4].bytes).events, (std::vector<std::wstring>{L"push Up(y,) = #" + std::to_wstring(bits),
                                                                           L"log 7 Pushed metric: Up(y,) = 7.00"}));
}

// Pushed numbers appear in events as their 64-bit pattern in decimal, so equality holds only for
// identical bits, including NaN payloads and signed zeros.
std::wstring Bits(double v) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  return L"#" + std::to_wstring(bits);
}

// The pushes of a series pinned on their own: labels that come after the samples (or between
// them) count for every sample, a mapped label that is missing leaves its argument empty, of a
// label given twice the first counts, and a long value keeps its first 1023 characters.
TEST_F(PrometheusWireWalkTest, EverySampleOfASeriesSeesAllItsLabels) {
  std::string longValue;
  // The four-byte UTF-8 form gives 4400 bytes in all. The expected text is 1023 wide characters of
  // it, so the cut falls on whole characters.
  for (int i = 0; i < 1100; i++) longValue += "\xf0\x9f\x98\x80";  // U+1F600, four bytes each
  const std::string request =
      Series(Len(2, Double(1, 1)) + Len(2, Double(1, 2)) + Len(1, Label("instance", "a")) +
             Len(1, Label("__name__", "up")) + Len(2, Double(1, 3)) + Len(1, Label("instance", "b"))) +
      Series(Len(2, Double(1, 4)) + Len(1, Label("job", "j1")) + Len(1, Label("__name__", "info")) +
             Len(1, Label("job", "j2")) + Len(1, Label("instance", "i"))) +
      Series(Len(1, Label("__name__", "up")) + Len(1, Label("instance", longValue)) + Len(2, Double(1, 5)));
  // Level 5 keeps log lines out, leaving only pushes. In the first series, samples 1 and 2 come
  // before any label and instance b after a, yet all three pushes read Up(a,). In the second, job
  // j1 wins over j2 and its sample value does not appear in the Info push.
  EXPECT_EQ(WalkInPlace(request, 5).events,
            (std::vector<std::wstring>{L"push Up(a,) = " + Bits(1), L"push Up(a,) = " + Bits(2),
                                       L"push Up(a,) = " + Bits(3), L"push Info(i) = 'j1 i'",
                                       L"push Up(" + std::wstring(1023, L'\U0001F600') + L",) = " + Bits(5)}));
}

// Peak memory of a body of 12 MiB of empty series, measured in a child process so that
// nothing else of this test program counts: within 3 times the decompressed size (decoded
// into message objects it took about 70 times).
TEST_F(PrometheusWireWalkTest, EmptySeriesCostNoMoreThanTheirBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds keep freed memory in quarantine";
#endif
  // Series("") is two bytes (0x0A 0x00), so the loop writes 6,291,456 empty series. They are
  // dropped by the walk, and only the final Up series pushes anything.
  const size_t decompressed = 12 * 1024 * 1024;
  std::string raw;
  raw.reserve(decompressed + 64);
  while (raw.size() < decompressed) raw += Series("");
  // The 64 bytes reserved beyond the 12 MiB hold this last series without a reallocation.
  raw += Series(Up("last", 5));
  const std::string body = Compress(raw);
  // Swapping with an empty string frees raw's buffer, which is no longer needed once it is
  // compressed.
  std::string().swap(raw);
  // Level 0 keeps logging out of the measured call. The tag is set to -1 at the end of the test.
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The child runs the request alone and reports over the pipe. Its peak resident size is then
  // measured apart from the test program's earlier peaks.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pushes = 0;
    // Counts calls without looking at their arguments; exactly one is expected.
    AgentSetPushSink([&pushes](const wchar_t*, const wchar_t*, const double*) { pushes++; });
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    bool ok = HandleWriteRequestBody(body.data(), body.size());
    getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is in kilobytes, hence the factor of 1024. The difference counts only
    // growth of the peak past what the child held before the call.
    long report[3] = {ok ? 1 : 0, pushes, (after.ru_maxrss - before.ru_maxrss) * 1024};
    (void)!write(fds[1], report, sizeof(report));
    // _exit leaves at once, without exit handlers or the test framework's teardown in the child.
    _exit(0);
  }
  // The parent closes its write end, so read returns 0 instead of blocking when the child dies
  // before writing.
  close(fds[1]);
  long report[3] = {0, 0, 0};
  // A short read, as from a crashed child, fails here before the values are trusted.
  ASSERT_EQ(read(fds[0], report, sizeof(report)), static_cast<ssize_t>(sizeof(report)));
  close(fds[0]);
  // Reaps the child, which has written its report before exiting.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(report[0], 1);
  EXPECT_EQ(report[1], 1);
  // Three times 12 MiB is 37,748,736 bytes, and the decompressed buffer of the request takes 12
  // MiB of that by itself.
  EXPECT_LE(report[2], static_cast<long>(3 * decompressed)) << "peak growth in bytes";
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, -1);
}

}  // namespace
