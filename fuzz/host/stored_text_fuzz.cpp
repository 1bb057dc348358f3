// Texts read from configuration by the base library: coordinates and stored passwords.
// Parsed coordinates stay in range and print a text that parses back to nearly the same value;
// a stored password either decrypts or comes back unchanged, and never overruns the output.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "kv_geo.h"
#include "kv_net.h"
#include "kv_strings.h"

static void CheckCoordinate(const wchar_t* text, bool latitude) {
  double value = 0;
  bool ok = latitude ? GeoLocation::parseLatitude(text, &value) : GeoLocation::parseLongitude(text, &value);
  if (!ok) return;
  double limit = latitude ? 90 : 180;
  if (!(std::fabs(value) <= limit)) __builtin_trap();
  GeoLocation loc(GL_MANUAL, latitude ? value : 0, latitude ? 0 : value, 0, 0);
  double again = 0;
  const wchar_t* printed = latitude ? loc.getLatitudeAsString() : loc.getLongitudeAsString();
  bool back = latitude ? GeoLocation::parseLatitude(printed, &again) : GeoLocation::parseLongitude(printed, &again);
  if (!back || std::fabs(again - value) > 0.001 / 3600) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string utf8(reinterpret_cast<const char*>(data), size);
  wchar_t* text = WideStringFromUTF8String(utf8.c_str());
  if (text == nullptr) return 0;
  CheckCoordinate(text, true);
  CheckCoordinate(text, false);

  wchar_t out[64];
  out[63] = L'\x7f';
  if (DecryptPasswordW(L"admin", text, out, 63)) {
    // Not decrypted means copied unchanged; decrypted text only comes from the encrypted form.
    if (wcsncmp(text, L"$KVE1$", 6) != 0 && wcscmp(out, text) != 0) __builtin_trap();
  }
  if (out[63] != L'\x7f') __builtin_trap();
  free(text);
  return 0;
}
