// IPv4/IPv6 addresses: numeric parsing, name resolution, ranges and socket addresses.
#include "kv_inet.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// fillSockAddr reinterprets the buffer's bytes as sockaddr_in or sockaddr_in6, so the buffer must
// be at least as large and as aligned as sockaddr_storage.
static_assert(sizeof(SockAddrBuffer) >= sizeof(struct sockaddr_storage) &&
                  alignof(SockAddrBuffer) >= alignof(struct sockaddr_storage),
              "SockAddrBuffer must hold any socket address");
static_assert(AF_UNSPEC == 0, "kv_inet.h takes 0 for AF_UNSPEC");

// Only the first two bytes are set and the rest are zero; with 10 mask bits this is the range
// fe80::/10.
static const uint8_t IPV6_LINK_LOCAL_PREFIX[16] = {0xfe, 0x80};

const InetAddress InetAddress::INVALID;
const InetAddress InetAddress::IPV4_LINK_LOCAL(0xA9FE0000u, 16);
const InetAddress InetAddress::IPV6_LINK_LOCAL(IPV6_LINK_LOCAL_PREFIX, 10);

InetAddress::InetAddress() : m_family(AF_UNSPEC), m_v4(0), m_v6{}, m_maskBits(0) {}

InetAddress::InetAddress(uint32_t ipv4HostOrder, int maskBits)
    : m_family(AF_INET), m_v4(ipv4HostOrder), m_v6{}, m_maskBits(maskBits) {}

InetAddress::InetAddress(const uint8_t ipv6[16], int maskBits)
    : m_family(AF_INET6), m_v4(0), m_v6{}, m_maskBits(maskBits) {
  memcpy(m_v6, ipv6, 16);
}

InetAddress InetAddress::parse(const char* text) {
  if (text == nullptr || *text == 0) return INVALID;
  if (strchr(text, ':') != nullptr) {
    uint8_t bytes[16];
    return inet_pton(AF_INET6, text, bytes) == 1 ? InetAddress(bytes) : INVALID;
  }
  struct in_addr v4;
  return inet_pton(AF_INET, text, &v4) == 1 ? InetAddress(ntohl(v4.s_addr)) : INVALID;
}

// Numeric addresses and host names are ASCII; anything longer than a DNS name cannot be valid.
static bool ToAscii(const wchar_t* text, char* out, size_t size) {
  // The check runs before each write, so at most size - 1 characters are copied and the terminator
  // always fits; a non-ASCII character or overlong text fails, leaving out partly written.
  size_t i = 0;
  for (; text[i] != 0; i++) {
    if (i + 1 >= size || text[i] > 0x7F) return false;
    out[i] = static_cast<char>(text[i]);
  }
  out[i] = 0;
  return true;
}

InetAddress InetAddress::parse(const wchar_t* text) {
  // 63 characters is more than the longest numeric IPv6 text, so longer input can only be invalid.
  char narrow[64];
  if (text == nullptr || !ToAscii(text, narrow, sizeof(narrow))) return INVALID;
  return parse(narrow);
}

InetAddress InetAddress::resolveHostName(const char* host, int family) {
  // Numeric text is answered without a lookup; it is returned only if it matches the requested
  // family, or if the family is AF_UNSPEC.
  if (host == nullptr || *host == 0) return INVALID;
  InetAddress numeric = parse(host);
  if (numeric.isValid()) return (family == AF_UNSPEC || family == numeric.m_family) ? numeric : INVALID;

  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = family;
  // Fixing the socket type keeps getaddrinfo from listing each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return INVALID;
  // Prefer IPv4 when either family will do: devices are far more often reachable that way.
  InetAddress v4, v6;
  // Only the first address of each family, in the resolver's order, is kept.
  for (struct addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && !v4.isValid())
      v4 = createFromSockaddr(ai->ai_addr);
    else if (ai->ai_family == AF_INET6 && !v6.isValid())
      v6 = createFromSockaddr(ai->ai_addr);
  }
  // The list is freed before returning; the kept addresses were copied into InetAddress values.
  freeaddrinfo(list);
  return v4.isValid() ? v4 : v6;
}

InetAddress InetAddress::resolveHostName(const wchar_t* host, int family) {
  // Host names can reach 255 characters, so this buffer is larger than the one parse uses.
  char narrow[256];
  if (host == nullptr || !ToAscii(host, narrow, sizeof(narrow))) return INVALID;
  return resolveHostName(narrow, family);
}

// Only the address is taken; the port and any IPv6 scope are dropped, and other families give
// INVALID.
InetAddress InetAddress::createFromSockaddr(const struct sockaddr* sa) {
  if (sa == nullptr) return INVALID;
  if (sa->sa_family == AF_INET)
    return InetAddress(ntohl(reinterpret_cast<const struct sockaddr_in*>(sa)->sin_addr.s_addr));
  if (sa->sa_family == AF_INET6)
    return InetAddress(reinterpret_cast<const struct sockaddr_in6*>(sa)->sin6_addr.s6_addr);
  return INVALID;
}

bool InetAddress::isAnyLocal() const {
  static const uint8_t any[16] = {};
  return (m_family == AF_INET && m_v4 == 0) || (m_family == AF_INET6 && memcmp(m_v6, any, 16) == 0);
}

bool InetAddress::isLoopback() const {
  static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return (m_family == AF_INET && (m_v4 >> 24) == 127) || (m_family == AF_INET6 && memcmp(m_v6, loopback, 16) == 0);
}

bool InetAddress::isMulticast() const {
  return (m_family == AF_INET && (m_v4 >> 28) == 0xE) || (m_family == AF_INET6 && m_v6[0] == 0xFF);
}

bool InetAddress::isBroadcast() const { return m_family == AF_INET && m_v4 == 0xFFFFFFFFu; }

// contains requires matching families, so at most one of these two checks can succeed.
bool InetAddress::isLinkLocal() const { return IPV4_LINK_LOCAL.contains(*this) || IPV6_LINK_LOCAL.contains(*this); }

bool InetAddress::equals(const InetAddress& other) const {
  if (m_family != other.m_family) return false;
  if (m_family == AF_INET) return m_v4 == other.m_v4;
  if (m_family == AF_INET6) return memcmp(m_v6, other.m_v6, 16) == 0;
  return true;  // two invalid addresses
}

// The range is this address with its mask bits, clamped to 0..32 or 0..128; zero bits matches
// every address of the same family.
bool InetAddress::contains(const InetAddress& address) const {
  if (m_family != address.m_family || !isValid()) return false;
  if (m_family == AF_INET) {
    int bits = m_maskBits < 0 ? 0 : (m_maskBits > 32 ? 32 : m_maskBits);
    uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    return (m_v4 & mask) == (address.m_v4 & mask);
  }
  int bits = m_maskBits < 0 ? 0 : (m_maskBits > 128 ? 128 : m_maskBits);
  // Whole bytes are compared first, then the high bits of the next byte: for fe80::/10, whole is 1
  // and the mask 0xC0, so febf:: matches and fec0:: does not.
  int whole = bits / 8;
  if (memcmp(m_v6, address.m_v6, whole) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (m_v6[whole] & mask) == (address.m_v6[whole] & mask);
}

// buffer must hold 64 characters; it is left empty for an invalid address.
char* InetAddress::toStringA(char* buffer) const {
  buffer[0] = 0;
  if (m_family == AF_INET) {
    struct in_addr v4;
    v4.s_addr = htonl(m_v4);
    inet_ntop(AF_INET, &v4, buffer, 64);
  } else if (m_family == AF_INET6) {
    inet_ntop(AF_INET6, m_v6, buffer, 64);
  }
  return buffer;
}

// The numeric text is pure ASCII, so widening byte by byte is exact; buffer needs 64 wide
// characters.
wchar_t* InetAddress::toString(wchar_t* buffer) const {
  char narrow[64];
  toStringA(narrow);
  size_t i = 0;
  for (; narrow[i] != 0; i++) buffer[i] = static_cast<wchar_t>(narrow[i]);
  buffer[i] = 0;
  return buffer;
}

String InetAddress::toString() const {
  wchar_t buffer[64];
  return String(toString(buffer));
}

struct sockaddr* InetAddress::fillSockAddr(SockAddrBuffer* buffer, uint16_t port) const {
  // Zeroing first leaves the IPv6 flow info and scope id, and the IPv4 padding, at 0.
  memset(buffer, 0, sizeof(*buffer));
  if (m_family == AF_INET) {
    auto* sa4 = reinterpret_cast<struct sockaddr_in*>(buffer->bytes);
    sa4->sin_family = AF_INET;
    sa4->sin_port = htons(port);
    sa4->sin_addr.s_addr = htonl(m_v4);
    // The returned pointer points into buffer and lives only as long as it does; pass
    // sockaddrLength() as its length.
    return reinterpret_cast<struct sockaddr*>(sa4);
  }
  if (m_family == AF_INET6) {
    auto* sa6 = reinterpret_cast<struct sockaddr_in6*>(buffer->bytes);
    sa6->sin6_family = AF_INET6;
    sa6->sin6_port = htons(port);
    memcpy(sa6->sin6_addr.s6_addr, m_v6, 16);
    return reinterpret_cast<struct sockaddr*>(sa6);
  }
  return nullptr;
}

// Gives 0 for an invalid address, matching fillSockAddr's null result.
uint32_t InetAddress::sockaddrLength() const {
  if (m_family == AF_INET) return sizeof(struct sockaddr_in);
  if (m_family == AF_INET6) return sizeof(struct sockaddr_in6);
  return 0;
}
