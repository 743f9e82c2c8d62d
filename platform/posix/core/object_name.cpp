#include "platform/posix/core/object_name.h"

#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"
#include "platform/posix/text/utf.h"

namespace hcy {
namespace {

// Encodings up to this length are used as they are; longer ones keep a prefix of at most
// kHashedPrefixBytes and get "~" and 32 hex digits. Both stay well below NAME_MAX (255).
constexpr size_t kMaxPlainBytes = 200;
constexpr size_t kHashedPrefixBytes = 150;

bool NeedsEscape(char16_t c, bool first) {
  return c == u'/' || c == u'%' || c == u'~' || c < 0x20 || c == 0x7F || (first && c == u'.');
}

// The encoding of one character (or surrogate pair) at `*i`, advancing `*i` past it.
std::string EncodeOne(std::u16string_view name, size_t* i) {
  size_t at = *i;
  char16_t c = name[at];
  bool paired = at + 1 < name.size() && IsSurrogatePair(c, name[at + 1]);
  *i += paired ? 2 : 1;
  char piece[12];
  if (c < 0x80 && NeedsEscape(c, at == 0)) {
    snprintf(piece, sizeof piece, "%%%02X", unsigned(c));
    return piece;
  }
  if (!paired && IsSurrogate(c)) {
    snprintf(piece, sizeof piece, "%%u%04X", unsigned(c));
    return piece;
  }
  return Utf8FromWide(name.substr(at, *i - at));  // one whole character: converts exactly
}

uint64_t Mix(uint64_t value) {
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9ull;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBull;
  value ^= value >> 31;
  return value;
}

// Two FNV-1a passes from different starting points, each finished by a strong mixer.
void Hash128(std::u16string_view name, uint64_t* high, uint64_t* low) {
  uint64_t a = 0xCBF29CE484222325ull;
  uint64_t b = 0x84222325CBF29CE4ull ^ uint64_t(name.size());
  for (char16_t unit : name) {
    for (int shift = 0; shift < 16; shift += 8) {
      uint64_t byte = (uint64_t(unit) >> shift) & 0xFF;
      a = (a ^ byte) * 0x100000001B3ull;
      b = (b ^ (byte + 0x5Bu)) * 0x100000001B3ull;
    }
  }
  *high = Mix(a);
  *low = Mix(b ^ Mix(a));
}

}  // namespace

std::string ObjectFileName(std::u16string_view name) {
  std::string encoded;
  std::string prefix;
  size_t i = 0;
  while (i < name.size()) {
    std::string piece = EncodeOne(name, &i);
    if (encoded.size() + piece.size() <= kHashedPrefixBytes) prefix += piece;
    encoded += piece;
  }
  if (encoded.size() <= kMaxPlainBytes) return encoded;
  uint64_t high, low;
  Hash128(name, &high, &low);
  char digits[40];
  snprintf(digits, sizeof digits, "~%016llx%016llx", static_cast<unsigned long long>(high),
           static_cast<unsigned long long>(low));
  return prefix + digits;
}

}  // namespace hcy
