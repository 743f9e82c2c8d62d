#include "tooltext/json_string.h"

#include <stdio.h>

#include "platform/platform.h"

namespace hcy {
namespace {

// The escape of an ASCII character that JSON cannot carry as it stands, or null.
const char* ShortEscape(char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

}  // namespace

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t at = 0; at < utf8.size();) {
    unsigned char byte = bytes[at];
    if (byte < 0x80) {
      ++at;
      if (const char* escape = ShortEscape(char(byte))) {
        out += escape;
      } else if (byte < 0x20 || byte == 0x7F) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(byte));
        out += escaped;
      } else {
        out.push_back(char(byte));
      }
      continue;
    }
    char32_t codePoint;
    bool wellFormed;
    size_t used = DecodeUtf8(bytes + at, utf8.size() - at, &codePoint, &wellFormed);
    if (wellFormed) {
      out.append(utf8, at, used);
    } else {
      char replacement[4];
      out.append(replacement, EncodeUtf8(kReplacementCharacter, replacement));
    }
    at += used;
  }
  return out + "\"";
}

}  // namespace hcy
