// Numbers as exporters written in Go print them (strconv.FormatFloat(v, 'g', -1, 64), the
// Prometheus client's text format): the shortest digits that read back exactly, in exponent
// form below 1e-4 and from 1e6 on; NaN, +Inf and -Inf by name.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

inline std::string GoFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char text[40];
  int digits = 1;
  for (; digits < 17; digits++) {
    snprintf(text, sizeof(text), "%.*e", digits - 1, v);
    if (strtod(text, nullptr) == v) break;
  }
  snprintf(text, sizeof(text), "%.*e", digits - 1, v);
  std::string mantissa(text, strchr(text, 'e'));
  int exponent = atoi(strchr(text, 'e') + 1);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  int significant = 0;
  for (char c : mantissa) significant += (c >= '0' && c <= '9') ? 1 : 0;
  if (exponent < -4 || exponent >= 6) {
    snprintf(text, sizeof(text), "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return mantissa + text;
  }
  int decimals = significant - exponent - 1;
  snprintf(text, sizeof(text), "%.*f", decimals > 0 ? decimals : 0, v);
  return text;
}
