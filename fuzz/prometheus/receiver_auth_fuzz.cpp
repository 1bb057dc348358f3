// libFuzzer target: the Authorization header of a remote-write request, as any client that
// reaches the receiver may send it, checked against basic and bearer credentials.
#include <cstddef>
#include <cstdint>
#include <string>

#include "receiver_security.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReceiverSecurity security = [] {
    ReceiverSecurity s;
    s.basicCredentials = "writer:pa:ss";
    s.bearerToken = "t0ken";
    return s;
  }();
  std::string header(reinterpret_cast<const char*>(data), size);  // a header value has no NUL
  CredentialsAccepted(header.c_str(), security);
  return 0;
}
