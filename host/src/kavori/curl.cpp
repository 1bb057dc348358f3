// libcurl set-up shared by every module that makes HTTP requests.
#include <curl/curl.h>
#include <mutex>
#include <unistd.h>

#include "kv_net.h"

bool InitializeLibCURL(const char** version) {
  // curl_global_init is not thread-safe and must run once per process; modules call this
  // from their own initialisation, possibly at the same time.
  static std::once_flag once;
  static bool initialized = false;
  std::call_once(once, [] { initialized = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
  if (version != nullptr) *version = initialized ? curl_version_info(CURLVERSION_NOW)->version : nullptr;
  return initialized;
}

bool SetupLibCURLTrust(CURL* curl, const char* caFile) {
  if (curl == nullptr) return false;
  if (curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK ||
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK)
    return false;
  // Without a file of its own the handle keeps libcurl's built-in CA bundle: the system's.
  if (caFile == nullptr || *caFile == 0) return true;
  if (access(caFile, R_OK) != 0) return false;
  return curl_easy_setopt(curl, CURLOPT_CAINFO, caFile) == CURLE_OK;
}
