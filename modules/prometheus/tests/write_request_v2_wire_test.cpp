// The in-place check, walk and dump of 2.0 requests against libprotobuf's generated classes:
// the same decision, counts, pushes and log lines for the wire forms that decoders tend to get
// wrong, and the memory a request of many symbols costs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "prometheus_module.h"
#include "test_support.h"
#include "write_request_v2_oracle.h"

namespace {

// ---- wire-format builders -------------------------------------------------------------------
std::string Varint(uint64_t v) {
  // Writes 7 bits per byte, low bits first, with 0x80 set on all bytes but the last: 300 becomes
  // 0xAC 0x02.
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}
// The field number shifted left by 3 and joined with the wire type: field 5 with type 2 gives 42.
std::string Tag(uint32_t number, uint32_t wireType) { return Varint((number << 3) | wireType); }
std::string Len(uint32_t number, const std::string& contents) {
  return Tag(number, 2) + Varint(contents.size()) + contents;
}
std::string Double(uint32_t number, double v) {
  std::string out = Tag(number, 1);
  // Copies the double's 8 bytes as the host stores them, as a fixed64 field.
  out.append(reinterpret_cast<const char*>(&v), 8);
  return out;
}
// The values become varints joined in one length-delimited field, the packed form of a repeated
// field.
std::string Packed(uint32_t number, std::initializer_list<uint64_t> values) {
  std::string contents;
  for (uint64_t v : values) contents += Varint(v);
  return Len(number, contents);
}
std::string Symbols(std::initializer_list<const char*> texts) {
  std::string out;
  // Each text becomes one field-4 entry, which the request reads as a symbol.
  for (const char* t : texts) out += Len(4, t);
  return out;
}
std::string Series(const std::string& contents) { return Len(5, contents); }
// A sample is field 2 of a series, holding its value as field 1.
std::string Sample(double value) { return Len(2, Double(1, value)); }

// Symbols 0..5: "", __name__, up, instance, h1, job.
const std::string kSymbols = Symbols({"", "__name__", "up", "instance", "h1", "job"});
// Labels __name__=up and instance=h1 with one sample of value 1.
const std::string kUp = Series(Packed(1, {1, 2, 3, 4}) + Sample(1));

class PrometheusWireWalkV2Test : public ::testing::Test {
protected:
  void SetUp() override {
    LoadMappingsFromText("[Prometheus]\nMetric = up:Up:instance,job\nMetric = info:Info:instance:job,instance\n");
  }
  void TearDown() override { PrometheusClearState(); }
};

TEST_F(PrometheusWireWalkV2Test, DecidesCountsAndPushesAsTheGeneratedClasses) {
  // Inside a series a group tag sits one level down, so 99 nested groups reach the parser's depth
  // limit and 100 pass it.
  const std::string nested99 = [] {  // a series is one level down: 99 groups reach the limit
    std::string s;
    for (int i = 0; i < 99; i++) s += Tag(9, 3);
    for (int i = 0; i < 99; i++) s += Tag(9, 4);
    return s;
  }();
  // Each case gives the bytes and whether the generated classes accept them. A reference of
  // (1<<32)+4 is cut to 4 and names h1, while ~0 cut to 32 bits lies past the table. Label refs
  // sent as a double are a wrong wire type and are skipped as an unknown field. References are
  // resolved only after the whole message is read, so symbols may follow the series that use them.
  const struct {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"empty", "", true},
      {"one series", kSymbols + kUp, true},
      {"symbols after the series that use them", kUp + kSymbols, true},
      {"symbols between series", Symbols({"", "__name__", "up"}) + kUp + Symbols({"instance", "h1"}) + kUp, true},
      {"references split over packed and unpacked fields",
       kSymbols + Series(Packed(1, {1}) + Tag(1, 0) + Varint(2) + Sample(2) + Packed(1, {3, 4, 5}) + Tag(1, 0) +
                         Varint(4) + Sample(3)),
       true},
      {"a reference of 33 bits is cut to 32", kSymbols + Series(Packed(1, {1, 2, 3, (1ull << 32) + 4}) + Sample(4)),
       true},
      {"a reference of 10 bytes cut to 32 bits, past the table", kSymbols + Series(Packed(1, {1, 2, 3, ~0ull}) + Sample(4)), false},
      {"references as fixed64: an unknown field", kSymbols + Series(Packed(1, {1, 2}) + Double(1, 1) + Sample(1)),
       true},
      {"name not the first label, two __name__ symbols",
       Symbols({"", "job", "j", "__name__", "up", "__name__", "info", "instance"}) +
           Series(Packed(1, {1, 2, 5, 6, 3, 4, 7, 2}) + Sample(5)),
       true},
      {"series without name, empty label, embedded NUL",
       kSymbols + Series(Packed(1, {0, 0, 3, 4}) + Sample(1)) + Len(4, std::string("u\0p", 3)) +
           Series(Packed(1, {1, 6}) + Sample(1)),
       true},
      {"created timestamp, start timestamp in a sample, unknown fields everywhere",
       Tag(1, 0) + Varint(7) + Len(2, "reserved") + kSymbols + Tag(9, 5) + "abcd" +
           Series(Tag(6, 0) + Varint(1700000000000) + Len(7, "x") + Packed(1, {1, 2}) +
                  Len(2, Double(1, 3) + Tag(2, 0) + Varint(5) + Tag(3, 0) + Varint(4))),
       true},
      {"a 1.0 request read as 2.0: nothing in it",
       Len(1, Len(1, Len(1, "__name__") + Len(2, "up")) + Sample(1)) + Len(3, Tag(1, 0) + Varint(1)), true},
      {"metadata given twice is merged",
       kSymbols + Series(Packed(1, {1, 2}) + Len(5, Tag(1, 0) + Varint(2) + Tag(3, 0) + Varint(99)) +
                         Len(5, Tag(3, 0) + Varint(4) + Tag(4, 0) + Varint(5)) + Sample(1)),
       true},
      {"unit reference past the table", kSymbols + Series(Len(5, Tag(4, 0) + Varint(6))), false},
      {"metadata as a varint: an unknown field", kSymbols + Series(Tag(5, 0) + Varint(1) + Packed(1, {1, 2})), true},
      {"metadata type outside the enum, help and unit",
       kSymbols + Series(Len(5, Tag(1, 0) + Varint(~0ull) + Tag(3, 0) + Varint(4) + Tag(4, 0) + Varint(3))), true},
      {"histograms and exemplars",
       kSymbols +
           Series(Packed(1, {1, 2}) + Len(4, Packed(1, {3, 4}) + Double(2, 1.5) + Tag(3, 0) + Varint(5)) +
                  Len(4, Tag(1, 0) + Varint(5) + Tag(1, 0) + Varint(4)) + Len(4, "") +
                  Len(3, Tag(1, 0) + Varint(3) + Double(2, 1.5) + Tag(4, 0) + Varint(3) +
                             Len(11, Tag(1, 0) + Varint(1) + Tag(2, 0) + Varint(2)) + Packed(12, {1, 300}) +
                             Len(13, std::string(8, 1)) + Len(16, std::string(16, 2)) + Tag(15, 0) + Varint(9)) +
                  Sample(7)),
       true},
      {"odd references in a series", kSymbols + kUp + Series(Packed(1, {1, 2, 3})), false},
      {"odd references over several fields", kSymbols + Series(Packed(1, {1}) + Sample(1) + Packed(1, {2, 3})), false},
      {"odd references in an exemplar", kSymbols + Series(Packed(1, {1, 2}) + Len(4, Packed(1, {3}))), false},
      {"first symbol not empty", Symbols({"x", "__name__", "up"}) + Series(Packed(1, {1, 2})), false},
      {"reference past the table", kSymbols + kUp + Series(Packed(1, {1, 6})), false},
      {"no symbols, a series without labels", Series(Sample(1)), true},
      {"no symbols, a series with a label", Series(Packed(1, {0, 0})), false},
      {"odd references beat a reference past the table", kSymbols + Series(Packed(1, {9, 9})) + Series(Packed(1, {1})),
       false},
      {"a malformed series beats odd references", kSymbols + Series(Packed(1, {1})) + Series(Tag(3, 7)), false},
      {"invalid UTF-8 in a symbol", kSymbols + Len(4, "\xed\xa0\x80") + kUp, false},
      {"invalid UTF-8 in an unknown field", kSymbols + Len(1, "\xff") + kUp, true},
      {"symbols as a varint: an unknown field", Tag(4, 0) + Varint(1) + kSymbols + kUp, true},
      {"truncated packed references", kSymbols + Series(Len(1, "\x01\x80")), false},
      {"truncated series", kSymbols + Tag(5, 2) + Varint(10) + "abc", false},
      {"tag 0 in a series", kSymbols + Series(Packed(1, {1, 2}) + std::string(1, 0)), false},
      {"end-group tag in metadata", kSymbols + Series(Len(5, Tag(7, 4))), false},
      {"groups nested to the depth limit in a series", kSymbols + Series(nested99), true},
      {"one group deeper", kSymbols + Series(Tag(9, 3) + nested99 + Tag(9, 4)), false},
      {"a bad histogram", kSymbols + Series(Len(3, Len(10, std::string(7, 0)))), false},
      {"a sample with a truncated double", kSymbols + Series(Len(2, Tag(1, 1) + "1234")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Level 9 dumps the request first; 8 logs every series; below 6 series without a mapping
    // are passed over silently.
    for (int level : {9, 8, 5}) {
      SCOPED_TRACE(level);
      WalkOutcome decoded = WalkDecodedV2(c.bytes, level);
      WalkOutcome inPlace = WalkInPlaceV2(c.bytes, level);
      // Checks the reference against the expected decision, so both readings cannot agree on a
      // wrong answer unnoticed.
      EXPECT_EQ(decoded.accepted, c.accepted) << "the generated classes decide otherwise than expected";
      EXPECT_EQ(inPlace.accepted, decoded.accepted);
      EXPECT_EQ(inPlace.events, decoded.events);
    }
  }
  // Anchors beside the comparison: references over several fields pair up across them, and a
  // refusal names its reason.
  auto bytesOf = [&cases](const std::string& name) {
    for (const auto& c : cases)
      if (name == c.name) return c.bytes;
    ADD_FAILURE() << name;
    return std::string();
  };
  // References 1, 2, 3, 4, 5, 4 pair across packed and unpacked fields into __name__=up,
  // instance=h1 and job=h1, hence Up(h1,h1). The two pushes carry the samples of value 2 and 3.
  EXPECT_EQ(WalkInPlaceV2(bytesOf("references split over packed and unpacked fields"), 5).events,
            (std::vector<std::wstring>{L"push Up(h1,h1) = #" + std::to_wstring(0x4000000000000000ull),
                                       L"push Up(h1,h1) = #" + std::to_wstring(0x4008000000000000ull),
                                       L"accepted 2/0/0"}));
  // At the default level, an empty table makes the unset-looking pair (0, 0) out of range.
  EXPECT_EQ(WalkInPlaceV2(bytesOf("no symbols, a series with a label")).events.back(),
            L"refused: Symbol reference 0 out of range in series 1 (0 symbols)");
}

// Peak memory of a request of 12 MiB of one-character symbols, measured in a child process so
// that nothing else of this test program counts: the table costs 4 bytes per symbol, about one
// and a third of the decompressed size here; a copy of every string would take ten times it.
TEST_F(PrometheusWireWalkV2Test, SymbolsCostNoMoreThanOffsets) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds keep freed memory in quarantine";
#endif
  const size_t decompressed = 12 * 1024 * 1024;
  // Starting from kSymbols keeps the first symbol empty. Each Len(4, "x") is 3 bytes, so about 4
  // million symbols fill the 12 MiB, and at 4 bytes each the table takes about 16 MiB.
  std::string raw = kSymbols;
  raw.reserve(decompressed + 64);
  while (raw.size() < decompressed) raw += Len(4, "x");
  // The one series is what makes exactly one push expected.
  raw += kUp;
  const std::string body = Compress(raw);
  // Swapping with an empty string releases raw's buffer before the fork.
  std::string().swap(raw);
  // Level 0 keeps debug logging out of the measured call.
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pushes = 0;
    AgentSetPushSink([&pushes](const wchar_t*, const wchar_t*, const double*) { pushes++; });
    struct rusage before, after;
    // ru_maxrss is a peak in kilobytes on Linux, so the difference times 1024 is the peak growth
    // in bytes during the call.
    getrusage(RUSAGE_SELF, &before);
    bool ok = HandleWriteRequestV2Body(body.data(), body.size()).accepted;
    getrusage(RUSAGE_SELF, &after);
    long report[3] = {ok ? 1 : 0, pushes, (after.ru_maxrss - before.ru_maxrss) * 1024};
    (void)!write(fds[1], report, sizeof(report));
    _exit(0);
  }
  close(fds[1]);
  long report[3] = {0, 0, 0};
  // The parent needs the whole report; a short read means the child failed before writing.
  ASSERT_EQ(read(fds[0], report, sizeof(report)), static_cast<ssize_t>(sizeof(report)));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(report[0], 1);
  EXPECT_EQ(report[1], 1);
  // The bound is 36 MiB, room for the table of about 16 MiB.
  EXPECT_LE(report[2], static_cast<long>(3 * decompressed)) << "peak growth in bytes";
  kvlog_set_debug_level_tag(PROMETHEUS_DEBUG_TAG, -1);
}

}  // namespace
