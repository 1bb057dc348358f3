// Small programs that use the installed libraries, each built with the flags of its pkg-config
// package alone: shared by the test of an install prefix and the test of the Debian packages.
#pragma once

struct PkgConfigProgram {
  const char* package;
  const char* program;   // source of a small program using the library
  const char* expected;  // what it prints
};

inline const PkgConfigProgram kPkgConfigPrograms[] = {
    {"kvnetconf",
     R"(#include <netconf.h>
#include <cstdio>
#include <cstring>
int main() {
  const char* hello = "<hello xmlns='urn:ietf:params:xml:ns:netconf:base:1.0'><capabilities>"
                      "<capability>urn:ietf:params:netconf:base:1.1</capability></capabilities>"
                      "<session-id>42</session-id></hello>";
  NETCONF_CapabilitySet caps;
  uint32_t id = 0;
  if (!caps.parseHelloMessage(hello, strlen(hello), &id)) return 1;
  printf("session %u version %d\n", id, static_cast<int>(caps.getProtocolVersion()));
  return 0;
})",
     "session 42 version"},
    {"kvmodbus",
     R"(#include <kvmodbus.h>
#include <cstdio>
int main() {
  modbus_t* ctx = modbus_new_tcp("127.0.0.1", 1502);
  char text[16];
  // Not connected: the call must fail cleanly with -1.
  int rc = modbus_read_registers_as_string(ctx, 0, 2, text);
  printf("libmodbus %s rc %d\n", kvmodbus_libmodbus_version_string, rc);
  modbus_free(ctx);
  return 0;
})",
     "rc -1"},
};
