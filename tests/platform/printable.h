// Test parameters printed as quoted ASCII, so test names and failure reports stay readable
// and the test lister's output parses: non-ASCII and control units as \uXXXX or \xXX.
#pragma once

#include <stdio.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace hcy::test {

inline std::string Printable(std::basic_string_view<WCHAR> text) {
  std::string out = "\"";
  for (WCHAR unit : text) {
    if (unit == WCHAR('\\') || unit == WCHAR('"')) {
      out += '\\';
      out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out + "\"";
}

inline std::string Printable(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return out + "\"";
}

}  // namespace hcy::test
