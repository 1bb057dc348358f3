// Message framing: the encoder's bytes and the decoder's handling of both framings, split
// feeds, limits, violations and the switch from 1.0 to 1.1 after the hello.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "chunk_writer.h"
#include "log_capture.h"
#include "netconf.h"

namespace {

// Tests the NETCONF message encoder and the incremental decoder in both framings: end-of-message
// with the "]]>]]>" marker (version 1.0) and chunked (version 1.1). The helpers encode into a
// ByteStream, feed input whole, in fixed pieces or in random pieces, and drain every queued
// message, so each expectation must hold wherever the feeds split. Decoder tests check the drained
// messages, the sticky framing-error flag and, for chunked violations, the one debug line logged
// under the "netconf" tag. kLargeLimit, 2^40 bytes, is a maximum message size that no input here
// comes near.
const size_t kLargeLimit = size_t(1) << 40;

std::string Bytes(const ByteStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.buffer()), stream.size());
}

std::string Encode(const std::string& message, NetconfVersion version) {
  ByteStream out(16);
  NETCONF_EncodeMessage(message.data(), message.size(), version, &out);
  return Bytes(out);
}

std::vector<std::string> Drain(NETCONF_MessageDecoder& decoder) {
  std::vector<std::string> messages;
  size_t size = 0;
  // readMessage returns null once the queue is empty, which ends the loop; each message comes back
  // as a buffer the caller releases with free, with a zero byte after its size bytes.
  while (char* text = decoder.readMessage(&size)) {
    EXPECT_EQ(text[size], 0) << "message not terminated";
    messages.emplace_back(text, size);
    free(text);
  }
  return messages;
}

void FeedInPieces(NETCONF_MessageDecoder& decoder, const std::string& bytes, size_t piece) {
  // The last piece is whatever remains: 7 bytes in pieces of 2 are fed as 2, 2, 2 and 1.
  for (size_t i = 0; i < bytes.size(); i += piece) decoder.feed(bytes.data() + i, std::min(piece, bytes.size() - i));
}

std::wstring ViolationLine(int state) {
  // Each chunked violation is logged at level 6 with the number of the parser state that met the
  // bad byte; the table below pairs inputs with those numbers.
  return L"6: NETCONF_MessageDecoder: chunked framing protocol violation (state=" + std::to_wstring(state) + L")";
}

}  // namespace

TEST(NetconfEncoder, FramesRawBytes) {
  // Chunked framing writes a header of LF, '#', the decimal length and LF, then the bytes, then
  // the end marker LF, "##", LF.
  EXPECT_EQ(Encode("abc", NETCONF_VERSION_1_1), "\n#3\nabc\n##\n");
  EXPECT_EQ(Encode("abc", NETCONF_VERSION_1_0), "abc]]>]]>");
  // Any version that is not 1.1, here 7, is written with the end-of-message marker.
  EXPECT_EQ(Encode("abc", static_cast<NetconfVersion>(7)), "abc]]>]]>");
  // A chunk of size 0 does not exist in the framing, so an empty message is the end marker.
  EXPECT_EQ(Encode("", NETCONF_VERSION_1_1), "\n##\n");
  EXPECT_EQ(Encode("", NETCONF_VERSION_1_0), "]]>]]>");

  ByteStream out(16);
  out.write("x", 1);
  NETCONF_EncodeMessage("yz", 2, NETCONF_VERSION_1_0, &out);
  EXPECT_EQ(Bytes(out), "xyz]]>]]>") << "the encoder appends";
}

TEST(NetconfEncoder, SplitsMessagesLargerThanTheChunkLimit) {
  ByteStream out(16);
  // With a chunk limit of 3, the 7 bytes go out as chunks of 3, 3 and 1 before one end marker.
  NetconfWriteChunked("abcdefg", 7, 3, &out);
  EXPECT_EQ(Bytes(out), "\n#3\nabc\n#3\ndef\n#1\ng\n##\n");

  NETCONF_MessageDecoder decoder(NETCONF_VERSION_1_1, 100);
  decoder.feed(out.buffer(), out.size());
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"abcdefg"});
}

TEST(NetconfEncoder, WritesDocumentBehindDeclarationWithoutWhitespace) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("a");
  root.append_child("b").text().set("x & y");
  root.append_child("c");
  ByteStream out(16);
  // The output starts with an XML declaration and has no indentation; "&" is escaped and the empty
  // element is self-closed.
  NETCONF_EncodeMessage(document, NETCONF_VERSION_1_0, &out);
  EXPECT_EQ(Bytes(out), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b>x &amp; y</b><c/></a>]]>]]>");

  ByteStream chunked(16);
  NETCONF_EncodeMessage(document, NETCONF_VERSION_1_1, &chunked);
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b>x &amp; y</b><c/></a>";
  EXPECT_EQ(Bytes(chunked), "\n#" + std::to_string(body.size()) + "\n" + body + "\n##\n");
}

struct ChunkedCase {
  const char* name;
  std::string input;
  size_t maxSize;
  std::vector<std::string> messages;  // readable after the input
  int violationState;                 // -1: no violation
};

TEST(NetconfDecoder, ChunkedFramingCases) {
  // State numbers as these inputs show them: 0 where the LF opening a header is expected, 1 where
  // '#' must follow it, 2 at the next byte, which must be '#' or a digit from 1 to 9, 3 at a later
  // size byte that is not a digit or pushes the chunk past 4294967295 or the message past maxSize,
  // and 5 where LF must follow "##". CR LF is skipped only outside a message, and chunk data is
  // taken verbatim even when it looks like framing.
  const ChunkedCase cases[] = {
      {"two chunks", "\n#3\nabc\n#2\nde\n##\n", kLargeLimit, {"abcde"}, -1},
      {"CR LF between messages", "\n#2\nok\n##\n\r\n\r\n\n#1\nx\n##\n", kLargeLimit, {"ok", "x"}, -1},
      {"CR LF before first", "\r\n\n#1\nx\n##\n", kLargeLimit, {"x"}, -1},
      {"empty message", "\n##\n", kLargeLimit, {""}, -1},
      {"chunk holding framing bytes", "\n#6\n\n##\n#9\n##\n", kLargeLimit, {"\n##\n#9"}, -1},
      {"incomplete keeps waiting", "\n#3\nabc\n#2\nd", kLargeLimit, {}, -1},
      {"largest chunk size", "\n#4294967295\n", kLargeLimit, {}, -1},
      {"exactly the maximum", "\n#6\nabcdef\n#4\nghij\n##\n", 10, {"abcdefghij"}, -1},
      {"garbage at start", "x", kLargeLimit, {}, 0},
      {"CR between chunks", "\n#3\nabc\r\n#2\nde\n##\n", kLargeLimit, {}, 0},
      {"LF between chunks", "\n#3\nabc\n\n#2\nde\n##\n", kLargeLimit, {}, 1},
      {"no hash", "\nx", kLargeLimit, {}, 1},
      {"size zero", "\n#0\n", kLargeLimit, {}, 2},
      {"size not a number", "\n#abc", kLargeLimit, {}, 2},
      {"bad size digit", "\n#5x", kLargeLimit, {}, 3},
      {"size too large", "\n#4294967296\n", kLargeLimit, {}, 3},
      {"size far too large", "\n#99999999999999999999999999\n", kLargeLimit, {}, 3},
      {"chunk beyond maximum", "\n#6\nabcdef\n#4\nghij\n#1\nk\n##\n", 10, {}, 3},
      {"first chunk beyond maximum", "\n#11\n", 10, {}, 3},
      {"bad end marker", "\n#1\na\n##x", kLargeLimit, {}, 5},
      {"earlier messages survive", "\n#1\na\n##\n\n#1\nb\n##\nX\n#1\nc\n##\n", kLargeLimit, {"a", "b"}, 0},
  };
  for (const ChunkedCase& c : cases) {
    // Each case is fed whole, byte by byte and two bytes at a time, so any result that depended on
    // where a feed ends would show up.
    for (size_t piece : {c.input.size(), size_t(1), size_t(2)}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      kvtest::LogCapture log(L"netconf");
      NETCONF_MessageDecoder decoder(NETCONF_VERSION_1_1, c.maxSize);
      FeedInPieces(decoder, c.input, piece);
      EXPECT_EQ(Drain(decoder), c.messages);
      EXPECT_EQ(decoder.hasFramingError(), c.violationState >= 0);
      // Even when fed byte by byte, a violation must be logged exactly once.
      if (c.violationState >= 0)
        EXPECT_EQ(log.lines(), std::vector<std::wstring>{ViolationLine(c.violationState)});
      else
        EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(NetconfDecoder, ErrorIsStickyAndLaterInputIgnored) {
  for (NetconfVersion version : {NETCONF_VERSION_1_0, NETCONF_VERSION_1_1}) {
    SCOPED_TRACE(version);
    kvtest::LogCapture log(L"netconf");
    // A limit of 10 turns the 11 unterminated 'z' bytes into an error in end-of-message framing;
    // in chunked framing the 'x' after LF and '#' is a state 2 violation.
    NETCONF_MessageDecoder decoder(version, 10);
    // Two valid messages, then a violation (chunked) or an oversize message (end-of-message).
    std::string input = Encode("one", version) + Encode("two", version) +
                        (version == NETCONF_VERSION_1_1 ? std::string("\n#x") : std::string(11, 'z'));
    decoder.feed(input.data(), input.size());
    ASSERT_TRUE(decoder.hasFramingError());
    std::string more = Encode("three", version);
    // Input after the error is dropped, so "three" never becomes a message.
    decoder.feed(more.data(), more.size());
    // Switching the version does not clear the error either.
    decoder.setVersion(version == NETCONF_VERSION_1_1 ? NETCONF_VERSION_1_0 : NETCONF_VERSION_1_1);
    EXPECT_TRUE(decoder.hasFramingError());
    EXPECT_EQ(Drain(decoder), (std::vector<std::string>{"one", "two"}));
    // End-of-message framing has no log line for an oversize message; chunked logs once.
    EXPECT_EQ(log.lines().size(), version == NETCONF_VERSION_1_1 ? 1u : 0u);
  }
}

TEST(NetconfDecoder, EndOfMessageSplitMarker) {
  NETCONF_MessageDecoder decoder(NETCONF_VERSION_1_0, kLargeLimit);
  // "]]>" is only half the marker, so those bytes stay pending rather than being taken as complete
  // message text.
  decoder.feed("abc]]>", 6);
  EXPECT_FALSE(decoder.hasMessage());
  decoder.feed("]]>def", 6);
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"abc"});
  // The next marker arrives split across feeds of 2, 3 and 1 bytes.
  decoder.feed("]]", 2);
  decoder.feed(">]]", 3);
  decoder.feed(">", 1);
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"def"}) << "def stayed buffered until its marker";
}

TEST(NetconfDecoder, EndOfMessageCases) {
  // error is set once a message passes maxSize while no marker has begun: 10 bytes pass, 11 fail,
  // and 10 bytes followed by "]]>]]" still wait, but a following 'x' breaks the marker and fails.
  // An extra ']' before a marker stays in the message, and an LF after the marker is held as the
  // start of the next one.
  struct Case {
    std::string input;
    size_t maxSize;
    std::vector<std::string> messages;
    bool error;
  } cases[] = {
      {"a]]>]]>b]]>]]>", kLargeLimit, {"a", "b"}, false},
      {"]]>]]>", kLargeLimit, {""}, false},
      {"]]>]]>]]>]]>", kLargeLimit, {"", ""}, false},
      {"]]]>]]>]]>", kLargeLimit, {"]"}, false},
      {"a]]>]]]>]]>", kLargeLimit, {"a]]>]"}, false},
      {"x]]>]]>\n", kLargeLimit, {"x"}, false},
      {"0123456789", 10, {}, false},
      {"0123456789a", 10, {}, true},
      {"0123456789]]>]]>", 10, {"0123456789"}, false},
      {"0123456789]]>]]", 10, {}, false},
      {"0123456789]]>]]x", 10, {}, true},
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.input.size(), size_t(1), size_t(5)}) {
      SCOPED_TRACE(c.input + ", pieces of " + std::to_string(piece));
      NETCONF_MessageDecoder decoder(NETCONF_VERSION_1_0, c.maxSize);
      FeedInPieces(decoder, c.input, piece);
      EXPECT_EQ(Drain(decoder), c.messages);
      EXPECT_EQ(decoder.hasFramingError(), c.error);
    }
  }
}

TEST(NetconfDecoder, RandomSplitsYieldTheSameMessages) {
  std::mt19937 random(12345);
  for (NetconfVersion version : {NETCONF_VERSION_1_0, NETCONF_VERSION_1_1}) {
    std::vector<std::string> messages;
    std::string stream;
    for (int i = 0; i < 40; i++) {
      // Lengths run from 0 to 299 over an alphabet of the bytes that build markers and chunk
      // headers, so message text often resembles framing.
      std::string message(random() % 300, 0);
      for (char& ch : message) ch = "<a>]#\n\r1x"[random() % 9];
      if (version == NETCONF_VERSION_1_0) {
        // End-of-message framing cannot carry its own marker.
        size_t p;
        while ((p = message.find("]]>]]>")) != std::string::npos) message[p] = 'x';
      }
      messages.push_back(message);
      stream += Encode(message, version);
    }
    for (int round = 0; round < 50; round++) {
      // The limit of 1000 is above the longest message, 299 bytes, so no error is expected.
      NETCONF_MessageDecoder decoder(version, 1000);
      std::vector<std::string> received;
      size_t offset = 0;
      while (offset < stream.size()) {
        size_t piece = std::min<size_t>(1 + random() % 64, stream.size() - offset);
        decoder.feed(stream.data() + offset, piece);
        offset += piece;
        // Draining after every feed checks that messages come out as soon as they complete, in
        // order.
        for (std::string& m : Drain(decoder)) received.push_back(std::move(m));
      }
      ASSERT_FALSE(decoder.hasFramingError());
      ASSERT_EQ(received, messages) << "version " << version << ", round " << round;
    }
  }
}

TEST(NetconfDecoder, VersionSwitchDecodesBufferedBytes) {
  NETCONF_MessageDecoder decoder(NETCONF_VERSION_1_0, kLargeLimit);
  std::string hello = "<hello/>]]>]]>\n#2\nok\n##\n\n#4\npar";
  decoder.feed(hello.data(), hello.size());
  // Only the hello is decoded; the chunked bytes after its marker stay buffered.
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"<hello/>"});
  decoder.setVersion(NETCONF_VERSION_1_1);
  EXPECT_EQ(decoder.getVersion(), NETCONF_VERSION_1_1);
  // setVersion decodes the buffered bytes in the new framing at once: "ok" is ready without
  // another feed, while the 4-byte chunk holding only "par" waits for its last byte.
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"ok"});
  decoder.feed("t\n##\n", 5);
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"part"});
  EXPECT_FALSE(decoder.hasFramingError());
}

TEST(NetconfDecoder, SetVersionWithCurrentVersionKeepsPartialMessage) {
  NETCONF_MessageDecoder decoder(NETCONF_VERSION_1_1, kLargeLimit);
  decoder.feed("\n#3\nabc\n#2\nd", 12);
  // Setting the current version again keeps the half-read chunk, so the next feed completes
  // "abcde".
  decoder.setVersion(NETCONF_VERSION_1_1);
  decoder.feed("e\n##\n", 5);
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"abcde"});

  // A real switch drops the partial message and starts at a chunk header again.
  decoder.feed("\n#3\nabc", 7);
  decoder.setVersion(NETCONF_VERSION_1_0);
  decoder.setVersion(NETCONF_VERSION_1_1);
  decoder.feed("\n#1\nx\n##\n", 9);
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"x"});
}

TEST(NetconfDecoder, ReadMessageOnEmptyQueueLeavesSizeAlone) {
  NETCONF_MessageDecoder decoder(NETCONF_VERSION_1_0, 100);
  size_t size = 77;
  EXPECT_EQ(decoder.readMessage(&size), nullptr);
  EXPECT_EQ(size, 77u);
  decoder.completeMessage("hi", 2);
  // readMessage also works without a size pointer; the zero byte after the text lets STREQ compare
  // it.
  char* text = decoder.readMessage();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hi");
  free(text);
}
