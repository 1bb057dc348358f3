// A device reply taken into the document cache and queried by XPath, and the same bytes as a
// public key text from the management server. Input: the first line is the XPath expression,
// the rest the reply.
#include <cstdlib>
#include <cstring>
#include <string>

#include "document_cache.h"
#include "key_pair.h"
#include "netconf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string xpath = newline == std::string::npos ? std::string() : input.substr(0, newline);
  std::string reply = newline == std::string::npos ? input : input.substr(newline + 1);

  CachedDocument document;
  if (document.update(reply.c_str(), reply.size()) == 0 && !xpath.empty())
    NETCONF_GetValueByXPath(document.document, xpath.c_str());

  char* publicKey = static_cast<char*>(malloc(size + 1));
  memcpy(publicKey, data, size);
  publicKey[size] = 0;
  KeyPair key(nullptr, publicKey);
  return 0;
}
