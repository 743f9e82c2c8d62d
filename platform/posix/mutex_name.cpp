#include "platform/posix/mutex_name.h"

#include <stdint.h>
#include <stdio.h>

#include <string_view>

#include "platform/posix/machine_root.h"

namespace hcy {
namespace {

// Encodings up to this length are used as they are; longer ones keep a prefix of at most
// kHashedPrefixBytes and get "~" and 32 hex digits. Both stay well below NAME_MAX (255).
constexpr size_t kMaxPlainBytes = 200;
constexpr size_t kHashedPrefixBytes = 150;

bool StartsWithFolded(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    char16_t p = prefix[i];
    if (p >= u'A' && p <= u'Z') p = char16_t(p - u'A' + u'a');
    if (c != p) return false;
  }
  return true;
}

void AppendUtf8(uint32_t codePoint, std::string* out) {
  if (codePoint < 0x80) {
    out->push_back(char(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(char(0xC0 | (codePoint >> 6)));
    out->push_back(char(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out->push_back(char(0xE0 | (codePoint >> 12)));
    out->push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(char(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (codePoint >> 18)));
    out->push_back(char(0x80 | ((codePoint >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(char(0x80 | (codePoint & 0x3F)));
  }
}

bool NeedsEscape(char16_t c, bool first) {
  return c == u'/' || c == u'%' || c == u'~' || c < 0x20 || c == 0x7F || (first && c == u'.');
}

// The encoding of one character (or surrogate pair) at `*i`, advancing `*i` past it.
std::string EncodeOne(std::u16string_view name, size_t* i) {
  char16_t c = name[*i];
  char piece[8];
  std::string out;
  if (c < 0x80 && NeedsEscape(c, *i == 0)) {
    snprintf(piece, sizeof piece, "%%%02X", unsigned(c));
    out = piece;
    ++*i;
  } else if (c >= 0xD800 && c <= 0xDBFF && *i + 1 < name.size() && name[*i + 1] >= 0xDC00 &&
             name[*i + 1] <= 0xDFFF) {
    uint32_t codePoint = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(name[*i + 1]) - 0xDC00);
    AppendUtf8(codePoint, &out);
    *i += 2;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    snprintf(piece, sizeof piece, "%%u%04X", unsigned(c));
    out = piece;
    ++*i;
  } else {
    AppendUtf8(c, &out);
    ++*i;
  }
  return out;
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

DWORD ParseMutexName(LPCWSTR name, MutexName* parsed) {
  std::u16string_view full(name);
  if (full.size() > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  std::u16string_view object = full;
  for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    if (StartsWithFolded(full, prefix)) {
      object = full.substr(prefix.size());
      if (object.empty()) return ERROR_INVALID_NAME;
      break;
    }
  }
  if (object.find(u'\\') != std::u16string_view::npos) return ERROR_PATH_NOT_FOUND;

  std::string encoded;
  std::string prefix;
  size_t i = 0;
  while (i < object.size()) {
    std::string piece = EncodeOne(object, &i);
    if (encoded.size() + piece.size() <= kHashedPrefixBytes) prefix += piece;
    encoded += piece;
  }
  if (encoded.size() > kMaxPlainBytes) {
    uint64_t high, low;
    Hash128(object, &high, &low);
    char digits[40];
    snprintf(digits, sizeof digits, "~%016llx%016llx", static_cast<unsigned long long>(high),
             static_cast<unsigned long long>(low));
    encoded = prefix + digits;
  }
  parsed->object.assign(object);
  parsed->fileName = std::move(encoded);
  return ERROR_SUCCESS;
}

std::string MutexFolder() {
  std::string root = MachineRoot();
  return root.empty() ? root : root + "/objects/Global";
}

}  // namespace hcy
