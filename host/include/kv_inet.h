// IPv4 / IPv6 address with an optional mask length (for ranges). The system's socket headers
// stay in inet.cpp: families are the system's AF_ values (AF_UNSPEC is 0 everywhere), and a
// socket address is written into a SockAddrBuffer and handed out as a `struct sockaddr*`.
#pragma once

#include <cstdint>

#include "kv_strings.h"

struct sockaddr;

// Room for any socket address of the system: the size and alignment of its sockaddr_storage
// (inet.cpp checks them). Filled by InetAddress::fillSockAddr.
struct alignas(8) SockAddrBuffer {
  unsigned char bytes[128];
};

class InetAddress {
public:
  InetAddress();  // invalid (family AF_UNSPEC, 0)
  explicit InetAddress(uint32_t ipv4HostOrder, int maskBits = 32);
  InetAddress(const uint8_t ipv6[16], int maskBits = 128);

  static const InetAddress INVALID;
  static const InetAddress IPV4_LINK_LOCAL;  // 169.254.0.0/16
  static const InetAddress IPV6_LINK_LOCAL;  // fe80::/10

  // Numeric text only (dotted IPv4 or IPv6, no names). Invalid text gives an invalid address.
  static InetAddress parse(const wchar_t* text);
  static InetAddress parse(const char* text);
  // Resolves a host name (or numeric text) with getaddrinfo; family AF_UNSPEC (0) accepts
  // either family, IPv4 preferred. Failure, or numeric text of another family than the one
  // asked for, gives an invalid address. Blocks while the resolver works; any thread.
  static InetAddress resolveHostName(const wchar_t* host, int family = 0);
  static InetAddress resolveHostName(const char* host, int family = 0);
  static InetAddress createFromSockaddr(const struct sockaddr* sa);

  bool isValid() const { return m_family != 0; }
  int getFamily() const { return m_family; }      // AF_INET, AF_INET6, or AF_UNSPEC when invalid
  uint32_t getAddressV4() const { return m_v4; }  // host byte order
  const uint8_t* getAddressV6() const { return m_v6; }
  int getMaskBits() const { return m_maskBits; }
  void setMaskBits(int bits) { m_maskBits = bits; }

  bool isAnyLocal() const;   // 0.0.0.0 or ::
  bool isLoopback() const;   // 127/8 or ::1
  bool isMulticast() const;  // 224.0.0.0/4 or ff00::/8
  bool isBroadcast() const;  // 255.255.255.255
  bool isLinkLocal() const;  // contained in one of the link-local ranges

  // Same family and same bytes (masks ignored); two invalid addresses are equal.
  bool equals(const InetAddress& other) const;
  // This address taken as a subnet (its mask length) contains `address` of the same family.
  bool contains(const InetAddress& address) const;

  // Numeric text (IPv6 in its shortest form). Buffers need 64 characters.
  wchar_t* toString(wchar_t* buffer) const;
  char* toStringA(char* buffer) const;
  String toString() const;

  // Fills a socket address (sockaddr_in or sockaddr_in6) with this address and the port into
  // `buffer`; returns it, or null when invalid. The length to pass to the socket calls is
  // sockaddrLength().
  struct sockaddr* fillSockAddr(SockAddrBuffer* buffer, uint16_t port = 0) const;
  uint32_t sockaddrLength() const;

private:
  int m_family;
  uint32_t m_v4;
  uint8_t m_v6[16];
  int m_maskBits;
};
