// InetAddress: parsing, text forms, ranges, classification and socket addresses.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "kv_inet.h"

namespace {

// AF_UNSPEC marks text that must be rejected; its canonical text is then empty.
struct ParseCase {
  const char* text;
  int family;  // AF_UNSPEC: must be rejected
  const char* canonical;
};

// Canonical output drops leading zeroes and compresses the longest zero run to "::", while a lone
// zero group stays. An IPv4-mapped address keeps its dotted tail. Names, zone suffixes, a leading
// space and the wrong part counts are all rejected.
const ParseCase PARSE_CASES[] = {
    {"192.168.1.10", AF_INET, "192.168.1.10"},
    {"0.0.0.0", AF_INET, "0.0.0.0"},
    {"255.255.255.255", AF_INET, "255.255.255.255"},
    {"::1", AF_INET6, "::1"},
    {"::", AF_INET6, "::"},
    {"2001:0db8:0000:0000:0000:0000:0000:0001", AF_INET6, "2001:db8::1"},
    {"2001:db8:0:1:0:0:0:1", AF_INET6, "2001:db8:0:1::1"},
    {"fe80::1:2", AF_INET6, "fe80::1:2"},
    {"2001:db8:1:0:1:1:1:1", AF_INET6, "2001:db8:1:0:1:1:1:1"},  // a single zero group stays
    {"::ffff:10.1.2.3", AF_INET6, "::ffff:10.1.2.3"},
    {"", AF_UNSPEC, ""},
    {"256.1.1.1", AF_UNSPEC, ""},
    {"1.2.3", AF_UNSPEC, ""},
    {"1.2.3.4.5", AF_UNSPEC, ""},
    {" 1.2.3.4", AF_UNSPEC, ""},
    {"localhost", AF_UNSPEC, ""},
    {"1:2:3:4:5:6:7:8:9", AF_UNSPEC, ""},
    {"fe80::1%eth0", AF_UNSPEC, ""},
};

TEST(InetAddressTest, ParsesNumericTextBothWidthsAndPrintsShortestForm) {
  for (const auto& c : PARSE_CASES) {
    SCOPED_TRACE(c.text);
    InetAddress narrow = InetAddress::parse(c.text);
    // Widening one char at a time works because every case is ASCII.
    std::wstring wideText(c.text, c.text + strlen(c.text));
    InetAddress wide = InetAddress::parse(wideText.c_str());
    EXPECT_EQ(narrow.getFamily(), c.family);
    EXPECT_EQ(wide.getFamily(), c.family);
    EXPECT_EQ(narrow.isValid(), c.family != AF_UNSPEC);
    EXPECT_TRUE(narrow.equals(wide));
    char a[64];
    wchar_t w[64];
    // An invalid address prints as empty text.
    EXPECT_STREQ(narrow.toStringA(a), c.canonical);
    std::wstring wideCanonical(c.canonical, c.canonical + strlen(c.canonical));
    EXPECT_STREQ(narrow.toString(w), wideCanonical.c_str());
    EXPECT_STREQ(narrow.toString().cstr(), wideCanonical.c_str());
  }
}

TEST(InetAddressTest, RejectsNonAsciiAndNullText) {
  // A non-ASCII digit is rejected even though it is a digit.
  EXPECT_FALSE(InetAddress::parse(L"1.2.3.\u0664").isValid());  // Arabic-Indic digit four
  EXPECT_FALSE(InetAddress::parse(static_cast<const char*>(nullptr)).isValid());
  EXPECT_FALSE(InetAddress::parse(static_cast<const wchar_t*>(nullptr)).isValid());
  // A 200-character run of digits is rejected.
  std::wstring longText(200, L'1');
  EXPECT_FALSE(InetAddress::parse(longText.c_str()).isValid());
}

struct ClassCase {
  const char* text;
  bool anyLocal, loopback, multicast, broadcast, linkLocal;
};

const ClassCase CLASS_CASES[] = {
    {"0.0.0.0", true, false, false, false, false},
    {"127.0.0.1", false, true, false, false, false},
    {"127.255.255.254", false, true, false, false, false},
    {"128.0.0.1", false, false, false, false, false},
    {"224.0.0.1", false, false, true, false, false},
    {"239.255.255.255", false, false, true, false, false},
    {"240.0.0.1", false, false, false, false, false},
    {"255.255.255.255", false, false, false, true, false},
    {"169.254.0.0", false, false, false, false, true},
    {"169.254.255.255", false, false, false, false, true},
    {"169.255.0.1", false, false, false, false, false},
    {"198.51.100.7", false, false, false, false, false},
    {"::", true, false, false, false, false},
    {"::1", false, true, false, false, false},
    {"ff02::1", false, false, true, false, false},
    {"fe80::1", false, false, false, false, true},
    {"febf:ffff::1", false, false, false, false, true},
    {"fec0::1", false, false, false, false, false},
    {"2001:db8::1", false, false, false, false, false},
};

TEST(InetAddressTest, ClassifiesSpecialAddresses) {
  for (const auto& c : CLASS_CASES) {
    SCOPED_TRACE(c.text);
    InetAddress a = InetAddress::parse(c.text);
    ASSERT_TRUE(a.isValid());
    EXPECT_EQ(a.isAnyLocal(), c.anyLocal);
    EXPECT_EQ(a.isLoopback(), c.loopback);
    EXPECT_EQ(a.isMulticast(), c.multicast);
    EXPECT_EQ(a.isBroadcast(), c.broadcast);
    EXPECT_EQ(a.isLinkLocal(), c.linkLocal);
  }
  InetAddress invalid;
  // A default-constructed address answers false to every class.
  EXPECT_FALSE(invalid.isAnyLocal() || invalid.isLoopback() || invalid.isMulticast() || invalid.isBroadcast() ||
               invalid.isLinkLocal());
}

struct ContainsCase {
  const char* subnet;
  int bits;
  const char* address;
  bool contained;
};

// For /10, fe80 begins 1111111010. febf (11111110 10111111) shares those ten bits, while fec0
// (11111110 11000000) has 1111111011 and falls outside.
const ContainsCase CONTAINS_CASES[] = {
    {"10.1.0.0", 16, "10.1.255.255", true},
    {"10.1.0.0", 16, "10.2.0.0", false},
    {"10.1.2.3", 32, "10.1.2.3", true},
    {"10.1.2.3", 32, "10.1.2.4", false},
    {"10.0.0.0", 0, "192.0.2.1", true},  // /0 holds every address of its family
    {"10.0.0.0", 0, "::1", false},       // ...but never the other family
    {"192.0.2.128", 25, "192.0.2.200", true},
    {"192.0.2.128", 25, "192.0.2.127", false},
    {"2001:db8::", 32, "2001:db8:ffff::1", true},
    {"2001:db8::", 32, "2001:db9::1", false},
    {"fe80::", 10, "febf::1", true},  // the prefix ends inside a byte
    {"fe80::", 10, "fec0::1", false},
    {"2001:db8::1", 128, "2001:db8::1", true},
    {"2001:db8::1", 128, "2001:db8::2", false},
};

TEST(InetAddressTest, ContainsHonoursMaskBits) {
  for (const auto& c : CONTAINS_CASES) {
    SCOPED_TRACE(std::string(c.subnet) + "/" + std::to_string(c.bits) + " " + c.address);
    InetAddress subnet = InetAddress::parse(c.subnet);
    // The mask is set after parsing, and contains compares only the leading `bits` bits.
    subnet.setMaskBits(c.bits);
    EXPECT_EQ(subnet.contains(InetAddress::parse(c.address)), c.contained);
  }
  // INVALID contains nothing, not even itself.
  EXPECT_FALSE(InetAddress::INVALID.contains(InetAddress::INVALID));
}

TEST(InetAddressTest, LinkLocalRangesAndEquality) {
  char text[64];
  EXPECT_STREQ(InetAddress::IPV4_LINK_LOCAL.toStringA(text), "169.254.0.0");
  EXPECT_EQ(InetAddress::IPV4_LINK_LOCAL.getMaskBits(), 16);
  EXPECT_STREQ(InetAddress::IPV6_LINK_LOCAL.toStringA(text), "fe80::");
  EXPECT_EQ(InetAddress::IPV6_LINK_LOCAL.getMaskBits(), 10);
  EXPECT_FALSE(InetAddress::INVALID.isValid());

  // Equality looks at family and bytes only.
  InetAddress a = InetAddress::parse("10.0.0.1");
  // Built from a 32-bit value and 8 mask bits; it still equals the address parsed from text.
  InetAddress b(0x0A000001u, 8);
  EXPECT_TRUE(a.equals(b));
  EXPECT_FALSE(a.equals(InetAddress::parse("10.0.0.2")));
  // The IPv4-mapped IPv6 form differs in family, so it is not equal.
  EXPECT_FALSE(InetAddress::parse("::ffff:10.0.0.1").equals(a));
  EXPECT_FALSE(a.equals(InetAddress::INVALID));
}

TEST(InetAddressTest, FillsSocketAddressesWithPort) {
  SockAddrBuffer buffer;
  InetAddress v4 = InetAddress::parse("198.51.100.7");
  // The address is written into the caller's buffer, and the returned pointer points at that
  // buffer.
  struct sockaddr* sa = v4.fillSockAddr(&buffer, 9090);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(static_cast<void*>(sa), static_cast<void*>(&buffer));
  EXPECT_EQ(v4.sockaddrLength(), sizeof(struct sockaddr_in));
  const auto* sa4 = reinterpret_cast<const struct sockaddr_in*>(sa);
  EXPECT_EQ(sa4->sin_family, AF_INET);
  // The port is stored in network order, so ntohs is needed to read 9090 back.
  EXPECT_EQ(ntohs(sa4->sin_port), 9090);
  EXPECT_EQ(ntohl(sa4->sin_addr.s_addr), 0xC6336407u);
  // Reading the filled structure back gives the same address.
  EXPECT_TRUE(InetAddress::createFromSockaddr(sa).equals(v4));

  InetAddress v6 = InetAddress::parse("2001:db8::7");
  sa = v6.fillSockAddr(&buffer, 830);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(v6.sockaddrLength(), sizeof(struct sockaddr_in6));
  const auto* sa6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
  EXPECT_EQ(sa6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(sa6->sin6_port), 830);
  // The last byte of 2001:db8::7 is 7.
  EXPECT_EQ(sa6->sin6_addr.s6_addr[15], 7);
  EXPECT_TRUE(InetAddress::createFromSockaddr(sa).equals(v6));

  // An invalid address fills nothing and reports length 0.
  EXPECT_EQ(InetAddress::INVALID.fillSockAddr(&buffer, 1), nullptr);
  EXPECT_EQ(InetAddress::INVALID.sockaddrLength(), 0u);
}

TEST(InetAddressTest, ResolvesNamesAndNumericText) {
  // "localhost" comes from /etc/hosts; with either family allowed IPv4 wins.
  InetAddress any = InetAddress::resolveHostName(L"localhost");
  ASSERT_TRUE(any.isValid());
  EXPECT_EQ(any.getFamily(), AF_INET);
  EXPECT_TRUE(any.isLoopback());
  // Numeric text resolves to the same address that parse gives.
  EXPECT_TRUE(InetAddress::resolveHostName("127.0.0.1", AF_INET).equals(InetAddress::parse("127.0.0.1")));
  EXPECT_TRUE(InetAddress::resolveHostName(L"::1").equals(InetAddress::parse("::1")));
  // Numeric text of the other family does not satisfy a family restriction.
  EXPECT_FALSE(InetAddress::resolveHostName("::1", AF_INET).isValid());
  // Empty and null names give an invalid address.
  EXPECT_FALSE(InetAddress::resolveHostName(L"").isValid());
  EXPECT_FALSE(InetAddress::resolveHostName(static_cast<const wchar_t*>(nullptr)).isValid());
}

}  // namespace
