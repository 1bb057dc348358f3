// ByteStream growth, reading, truncation and hand-over of its buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv_bytestream.h"

namespace {

TEST(ByteStream, GrowsByDoublingOrByStep) {
  ByteStream s(16);
  std::string data(17, 'a');
  ASSERT_TRUE(s.write(data.data(), data.size()));
  EXPECT_EQ(s.capacity(), 32u);
  ASSERT_TRUE(s.write(data.data(), 16));  // 33 bytes
  EXPECT_EQ(s.capacity(), 64u);
  ASSERT_TRUE(s.write(std::string(200, 'b').data(), 200));
  EXPECT_EQ(s.capacity(), 256u);
  EXPECT_EQ(s.size(), 233u);
  EXPECT_EQ(memcmp(s.buffer() + 33, std::string(200, 'b').data(), 200), 0);

  ByteStream stepped(16);
  stepped.setAllocationStep(10);
  ASSERT_TRUE(stepped.write(std::string(30, 'c').data(), 30));
  EXPECT_EQ(stepped.capacity(), 36u);

  ByteStream empty(0);
  EXPECT_TRUE(empty.write(uint8_t{7}));
  EXPECT_EQ(empty.size(), 1u);
  // An impossible size fails and leaves the stream as it was.
  EXPECT_FALSE(empty.write(data.data(), SIZE_MAX));
  EXPECT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty.buffer()[0], 7);
}

TEST(ByteStream, ReadPositionFollowsTruncation) {
  ByteStream s("0123456789", 10);
  char out[8] = {};
  EXPECT_EQ(s.read(out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(s.readPos(), 4u);
  s.truncateLeft(2);  // drops "01": the read position moves back with the data
  EXPECT_EQ(s.size(), 8u);
  EXPECT_EQ(s.readPos(), 2u);
  EXPECT_EQ(s.read(out, 8), 6u);
  EXPECT_EQ(std::string(out, 6), "456789");
  EXPECT_TRUE(s.eos());
  s.truncateLeft(6);  // everything read so far was in front: position stays at the end
  EXPECT_EQ(s.readPos(), 2u);
  EXPECT_TRUE(s.eos());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.buffer()), s.size()), "89");
  s.seek(100);
  EXPECT_EQ(s.readPos(), 2u);
  s.seek(1);
  EXPECT_EQ(s.read(out, 8), 1u);
  EXPECT_EQ(out[0], '9');
  s.truncateLeft(50);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.read(out, 8), 0u);
}

TEST(ByteStream, TakeBufferAsStringTerminatesAndEmpties) {
  ByteStream s(4);
  s.writeString("abcd");  // exactly the capacity: the terminator needs one more byte
  size_t size = 0;
  char* text = s.takeBufferAsString(&size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(text, "abcd");
  free(text);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.writeString("again"));  // still usable afterwards
  char* second = s.takeBufferAsString();
  EXPECT_STREQ(second, "again");
  free(second);
  char* none = s.takeBufferAsString();
  EXPECT_STREQ(none, "");
  free(none);
}

}  // namespace
