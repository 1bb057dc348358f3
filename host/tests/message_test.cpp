// KVCPMessage: typed fields, integer width conversions and text conversions.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "kv_message.h"

namespace {

TEST(KVCPMessageTest, HeaderValues) {
  KVCPMessage m(427, 77, 6);
  EXPECT_EQ(m.getCode(), 427);
  EXPECT_EQ(m.getId(), 77u);
  EXPECT_EQ(m.getProtocolVersion(), 6);
  m.setCode(29);
  m.setId(78);
  EXPECT_EQ(m.getCode(), 29);
  EXPECT_EQ(m.getId(), 78u);
  EXPECT_EQ(KVCPMessage().getProtocolVersion(), 5);
}

TEST(KVCPMessageTest, IntegerFieldsConvertBetweenWidths) {
  KVCPMessage m;
  m.setField(1, static_cast<uint16_t>(830));
  m.setField(2, static_cast<int16_t>(-2));
  m.setField(3, static_cast<uint32_t>(0xFFFFFFFFu));
  m.setField(4, static_cast<int64_t>(-1234567890123ll));
  m.setField(5, static_cast<uint64_t>(0x8000000000000001ull));
  m.setField(6, L"not a number");

  EXPECT_EQ(m.getFieldAsUInt16(1), 830);
  EXPECT_EQ(m.getFieldAsUInt32(1), 830u);
  EXPECT_EQ(m.getFieldAsInt16(2), -2);
  EXPECT_EQ(m.getFieldAsInt32(2), -2);
  EXPECT_EQ(m.getFieldAsUInt16(2), 0xFFFE);
  EXPECT_EQ(m.getFieldAsUInt32(3), 0xFFFFFFFFu);
  EXPECT_EQ(m.getFieldAsInt32(3), -1);
  EXPECT_EQ(m.getFieldAsInt64(3), 0xFFFFFFFFll);  // unsigned widens without sign
  EXPECT_EQ(m.getFieldAsInt64(4), -1234567890123ll);
  EXPECT_EQ(m.getFieldAsUInt64(5), 0x8000000000000001ull);
  EXPECT_EQ(m.getFieldAsUInt32(6), 0u);   // text is no integer
  EXPECT_EQ(m.getFieldAsUInt32(99), 0u);  // missing
  EXPECT_EQ(m.getFieldType(1), FieldType::UInt16);
  EXPECT_EQ(m.getFieldType(4), FieldType::Int64);
  EXPECT_TRUE(m.isFieldExist(6));
  EXPECT_FALSE(m.isFieldExist(99));
  EXPECT_EQ(m.fieldIds(), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  m.deleteAllFields();
  EXPECT_TRUE(m.fieldIds().empty());
}

TEST(KVCPMessageTest, GenericSetterTakesIntegerSizesAndStringKinds) {
  KVCPMessage m;
  int16_t s16 = -7;
  uint16_t u16 = 65535;
  int32_t s32 = -70000;
  uint32_t u32 = 4000000000u;
  uint64_t u64 = 1ull << 40;
  EXPECT_TRUE(m.set(1, KVCP_INTEGER, &s16, true, 2));
  EXPECT_TRUE(m.set(2, KVCP_INTEGER, &u16, false, 2));
  EXPECT_TRUE(m.set(3, KVCP_INTEGER, &s32, true, 4));
  EXPECT_TRUE(m.set(4, KVCP_INTEGER, &u32, false, 4));
  EXPECT_TRUE(m.set(5, KVCP_INTEGER, &u64, false, 8));
  EXPECT_FALSE(m.set(6, KVCP_INTEGER, &u32, false, 3));
  EXPECT_FALSE(m.set(6, KVCP_INTEGER, &u32, false, 0));
  EXPECT_FALSE(m.set(6, 42, &u32, false, 4));
  EXPECT_FALSE(m.set(6, KVCP_STRING, nullptr));
  EXPECT_FALSE(m.isFieldExist(6));
  EXPECT_EQ(m.getFieldType(1), FieldType::Int16);
  EXPECT_EQ(m.getFieldAsInt32(1), -7);
  EXPECT_EQ(m.getFieldType(2), FieldType::UInt16);
  EXPECT_EQ(m.getFieldAsUInt32(2), 65535u);
  EXPECT_EQ(m.getFieldType(3), FieldType::Int32);
  EXPECT_EQ(m.getFieldAsInt32(3), -70000);
  EXPECT_EQ(m.getFieldType(4), FieldType::UInt32);
  EXPECT_EQ(m.getFieldAsUInt32(4), 4000000000u);
  EXPECT_EQ(m.getFieldType(5), FieldType::UInt64);
  EXPECT_EQ(m.getFieldAsUInt64(5), 1ull << 40);

  const char* utf8 = "r\xC3\xA9ponse \xE2\x82\xAC";  // "réponse €"
  EXPECT_TRUE(m.set(10, KVCP_STRING, L"wide"));
  EXPECT_TRUE(m.set(11, KVCP_STRING, utf8, false, 0, true));
  EXPECT_TRUE(m.set(12, KVCP_UTF8_STRING, utf8, false, 0, true));
  EXPECT_TRUE(m.set(13, KVCP_UTF8_STRING, L"r\u00E9ponse \u20AC"));
  EXPECT_EQ(m.getFieldType(10), FieldType::String);
  EXPECT_EQ(m.getFieldType(11), FieldType::String);
  EXPECT_EQ(m.getFieldType(12), FieldType::Utf8String);
  EXPECT_EQ(m.getFieldType(13), FieldType::Utf8String);
  wchar_t w[64];
  char a[64];
  EXPECT_STREQ(m.getFieldAsString(11, w, 64), L"r\u00E9ponse \u20AC");
  EXPECT_STREQ(m.getFieldAsUtf8String(12, a, 64), utf8);
  EXPECT_STREQ(m.getFieldAsUtf8String(13, a, 64), utf8);
}

TEST(KVCPMessageTest, TextGettersConvertBothWaysIntoBuffersOrAllocations) {
  const wchar_t* wide = L"cl\u00E9 \u4E2D";
  const char* utf8 = "cl\xC3\xA9 \xE4\xB8\xAD";
  for (bool utf8Field : {false, true}) {
    SCOPED_TRACE(utf8Field ? "UTF-8 field" : "string field");
    KVCPMessage m;
    if (utf8Field)
      m.setFieldFromUtf8String(744, utf8);
    else
      m.setField(744, wide);

    wchar_t w[64];
    EXPECT_EQ(m.getFieldAsString(744, w, 64), w);
    EXPECT_STREQ(w, wide);
    char a[64];
    EXPECT_EQ(m.getFieldAsUtf8String(744, a, 64), a);
    EXPECT_STREQ(a, utf8);
    EXPECT_EQ(m.getFieldAsMBString(744, a, 64), a);
    EXPECT_STREQ(a, utf8);

    wchar_t* wa = m.getFieldAsString(744);
    ASSERT_NE(wa, nullptr);
    EXPECT_STREQ(wa, wide);
    free(wa);
    char* ma = m.getFieldAsMBString(744);
    ASSERT_NE(ma, nullptr);
    EXPECT_STREQ(ma, utf8);
    free(ma);

    // Cut to the buffer: wide by characters, UTF-8 never inside a character.
    EXPECT_STREQ(m.getFieldAsString(744, w, 3), L"cl");
    EXPECT_STREQ(m.getFieldAsUtf8String(744, a, 4), "cl");  // "é" needs bytes 3-4
    EXPECT_STREQ(m.getFieldAsUtf8String(744, a, 5), "cl\xC3\xA9");
    EXPECT_STREQ(m.getFieldAsMBString(744, a, 8), "cl\xC3\xA9 ");  // "中" needs 3 more
    EXPECT_EQ(m.getFieldAsString(744, w, 0), nullptr);
  }
}

TEST(KVCPMessageTest, MissingOrNonTextFieldsGiveNullAndEmptyBuffers) {
  KVCPMessage m;
  m.setField(1, static_cast<uint32_t>(5));
  wchar_t w[8] = L"junk";
  char a[8] = "junk";
  EXPECT_EQ(m.getFieldAsString(2, w, 8), nullptr);
  EXPECT_STREQ(w, L"");
  EXPECT_EQ(m.getFieldAsMBString(1, a, 8), nullptr);
  EXPECT_STREQ(a, "");
  EXPECT_EQ(m.getFieldAsString(1), nullptr);
  EXPECT_EQ(m.getFieldAsUtf8String(2), nullptr);
}

TEST(KVCPMessageTest, BinaryAndAddressFields) {
  KVCPMessage m;
  const uint8_t data[] = {0, 1, 2, 0xFF};
  m.setField(20, data, sizeof(data));
  uint8_t out[8] = {};
  EXPECT_EQ(m.getFieldAsBinary(20, out, 2), 4u);  // full size, partial copy
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(m.getFieldAsBinary(20, out, sizeof(out)), 4u);
  EXPECT_EQ(out[3], 0xFF);
  EXPECT_EQ(m.getFieldAsBinary(21, out, sizeof(out)), 0u);

  InetAddress v6 = InetAddress::parse("2001:db8::5");
  m.setField(8, v6);
  EXPECT_TRUE(m.getFieldAsInetAddress(8).equals(v6));
  m.setField(9, static_cast<uint32_t>(0xC6336401u));  // IPv4 as a plain integer
  char text[64];
  EXPECT_STREQ(m.getFieldAsInetAddress(9).toStringA(text), "198.51.100.1");
  EXPECT_FALSE(m.getFieldAsInetAddress(20).isValid());
  EXPECT_FALSE(m.getFieldAsInetAddress(99).isValid());

  // A later set replaces the field whatever its type was.
  m.setField(8, L"text now");
  EXPECT_EQ(m.getFieldType(8), FieldType::String);
  EXPECT_FALSE(m.getFieldAsInetAddress(8).isValid());
}

}  // namespace
