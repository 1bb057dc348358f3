// JSON forms of the HTTP API that a process test cannot easily provoke: pushed values that JSON
// numbers cannot hold, and command fields with malformed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json_codec.h"

namespace {

// Serialises with sorted keys so the text is stable, frees the buffer jansson allocates, and drops
// one reference to j. A caller that still needs j afterwards must pass an extra reference.
// "<null>" marks a failed dump.
std::string Dumped(json_t* j) {
  char* text = json_dumps(j, JSON_COMPACT | JSON_SORT_KEYS);
  std::string s = text != nullptr ? text : "<null>";
  free(text);
  json_decref(j);
  return s;
}

TEST(PushedJson, EveryPushIsListedAlsoWhenNotAFiniteNumber) {
  PushedStore store;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN and infinity have no JSON number form. These entries must still be listed, with the pushed
  // text as a string value.
  store.record(L"A.Stale", L"nan", &nan);
  store.record(L"A.Huge", L"inf", &inf);
  // A null number pointer also leaves the text as the value.
  store.record(L"A.Rate", L"2.5", nullptr);
  double quarter = 0.25;
  store.record(L"A.Quarter", L"0.25", &quarter);
  // Recording the same name twice keeps one entry with count 2, so the object has four keys, not
  // five.
  store.record(L"A.Quarter", L"0.25", &quarter);

  json_t* j = PushedToJson(store.snapshot());
  // json_incref because Dumped drops a reference. Without it, building the failure message would
  // release j before the checks below use it.
  ASSERT_EQ(json_object_size(j), 4u) << Dumped(json_incref(j));
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(j, "A.Stale"), "value")), "nan");
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(j, "A.Huge"), "value")), "inf");
  EXPECT_STREQ(json_string_value(json_object_get(json_object_get(j, "A.Rate"), "value")), "2.5");
  json_t* q = json_object_get(j, "A.Quarter");
  EXPECT_DOUBLE_EQ(json_real_value(json_object_get(q, "value")), 0.25);
  EXPECT_EQ(json_integer_value(json_object_get(q, "count")), 2);
  json_decref(j);
}

// kvhost's own numbers are written in the shortest text that reads back to the same double,
// and stay reals for readers that tell reals from integers.
TEST(PushedJson, NumbersInTheShortestTextThatReadsBack) {
  // Each double is paired with the exact text expected. 0.1 + 0.2 needs all 17 digits to read
  // back, 2.0 keeps ".0" so it parses as a real, -0.0 keeps its sign, and exponents are written
  // with a sign and at least two digits.
  const std::pair<double, const char*> cases[] = {
      {0.4, "0.4"},       {0.1 + 0.2, "0.30000000000000004"}, {2.0, "2.0"}, {-0.0, "-0.0"}, {1e21, "1e+21"},
      {1e-7, "1e-07"},    {5e-324, "5e-324"},                  {-1234.5, "-1234.5"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    PushedStore store;
    store.record(L"N", L"", &c.first);
    json_t* j = PushedToJson(store.snapshot());
    std::string text = JsonText(j);
    json_decref(j);
    // rfind at position 0 tests that the text starts with the prefix. The number must sit right
    // after "value": and before "time", so keys come out in that order.
    EXPECT_EQ(text.rfind(std::string("{\"N\":{\"value\":") + c.second + ",\"time\":", 0), 0u) << text;
    json_error_t error;
    json_t* back = json_loads(text.c_str(), 0, &error);
    ASSERT_NE(back, nullptr) << text << ": " << error.text;
    json_t* value = json_object_get(json_object_get(back, "N"), "value");
    EXPECT_TRUE(json_is_real(value)) << text;
    // Exact equality, not a tolerance: the shortest text must read back to the very same double.
    EXPECT_EQ(json_real_value(value), c.first) << text;
    json_decref(back);
  }
  // Everything else as jansson writes it: escapes, integers, nested containers, key order.
  json_t* mixed = json_pack("{s:s, s:I, s:[b, n, f], s:{}}", "text\n\"q\"", "\xc3\xa9\x01", "big",
                            static_cast<json_int_t>(9007199254740993LL), "list", 1, 0.5, "empty");
  EXPECT_EQ(JsonText(mixed), "{\"text\\n\\\"q\\\"\":\"\xc3\xa9\\u0001\",\"big\":9007199254740993,\"list\":[true,null,0.5],"
                             "\"empty\":{}}");
  json_decref(mixed);
}

TEST(CommandFieldsJson, BinaryValuesAreStrictHex) {
  struct Case {
    const char* value;
    // Whether FieldsFromJson must accept the value.
    bool ok;
  } cases[] = {
      {"\"00a1FF\"", true}, {"\"\"", true},    {"\"-f\"", false},  {"\" f\"", false},
      {"\"+1\"", false},    {"\"0x\"", false}, {"\"abc\"", false}, {"\"zz\"", false},
  };
  // Only pairs of hex digits in either case are accepted, including the empty string. A sign, a
  // space, a 0x prefix, an odd digit count and non-hex letters are refused.
  for (const Case& c : cases) {
    std::string text = std::string("[{\"id\": 5, \"type\": \"binary\", \"value\": ") + c.value + "}]";
    json_error_t err;
    json_t* fields = json_loads(text.c_str(), 0, &err);
    ASSERT_NE(fields, nullptr) << text;
    KVCPMessage msg;
    std::string error;
    EXPECT_EQ(FieldsFromJson(fields, &msg, &error), c.ok) << c.value << " " << error;
    if (!c.ok) {
      // A refusal names the offending field by its id.
      EXPECT_NE(error.find("field 5"), std::string::npos) << error;
    }
    json_decref(fields);
  }

  json_error_t err;
  json_t* fields = json_loads(R"([{"id": 5, "type": "binary", "value": "00a1FF"}])", 0, &err);
  KVCPMessage msg;
  std::string error;
  ASSERT_TRUE(FieldsFromJson(fields, &msg, &error)) << error;
  json_decref(fields);
  uint8_t bytes[4] = {};
  // The buffer holds 4 bytes but 3 come back, so the result is the decoded length, not the
  // capacity.
  ASSERT_EQ(msg.getFieldAsBinary(5, bytes, sizeof(bytes)), 3u);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0xA1);
  EXPECT_EQ(bytes[2], 0xFF);
  // Written back, the value is upper-case hex, so the input's mixed case is not preserved.
  EXPECT_EQ(Dumped(FieldsToJson(msg)), R"([{"id":5,"type":"binary","value":"00A1FF"}])");
}

}  // namespace
