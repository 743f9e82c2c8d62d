#include "platform/posix/pipe_name.h"

#include <stdint.h>
#include <stdio.h>

#include <string_view>

#include "platform/posix/case_fold.h"
#include "platform/posix/machine_root.h"

namespace hcy {
namespace {

// Encodings up to this length are used as they are; longer ones keep a prefix of at most
// kHashedPrefixBytes and get "~" and 32 hex digits. Both stay well below NAME_MAX (255).
constexpr size_t kMaxPlainBytes = 200;
constexpr size_t kHashedPrefixBytes = 150;

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The "\\.\pipe\" prefix: "\\.\" exactly, "pipe" in any case, then a backslash.
bool HasPipePrefix(std::u16string_view path) {
  if (path.size() < 9 || path.substr(0, 4) != u"\\\\.\\" || path[8] != u'\\') return false;
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = path[4 + i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != u"pipe"[i]) return false;
  }
  return true;
}

void AppendUnits(char32_t codePoint, std::u16string* out) {
  if (codePoint < 0x10000) {
    out->push_back(char16_t(codePoint));
  } else {
    char32_t value = codePoint - 0x10000;
    out->push_back(char16_t(0xD800 + (value >> 10)));
    out->push_back(char16_t(0xDC00 + (value & 0x3FF)));
  }
}

void AppendUtf8(char32_t codePoint, std::string* out) {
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

// The host encoding of one folded code point; `first` for the name's first character.
std::string EncodeOne(char32_t codePoint, bool first) {
  char piece[12];
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
    snprintf(piece, sizeof piece, "%%u%04X", unsigned(codePoint));
    return piece;
  }
  bool escaped = codePoint == U'/' || codePoint == U'%' || codePoint == U'~' || codePoint < 0x20 ||
                 codePoint == 0x7F || (first && codePoint == U'.');
  if (escaped) {
    snprintf(piece, sizeof piece, "%%%02X", unsigned(codePoint));
    return piece;
  }
  std::string out;
  AppendUtf8(codePoint, &out);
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

DWORD ParsePipeName(LPCWSTR path, PipeName* parsed) {
  if (!path) return ERROR_INVALID_NAME;
  std::u16string_view full(path);
  if (!HasPipePrefix(full) || full.size() == 9) return ERROR_INVALID_NAME;
  std::u16string_view name = full.substr(9);

  std::u16string folded;
  std::string encoded;
  std::string prefix;
  for (size_t i = 0; i < name.size();) {
    char32_t codePoint = name[i];
    size_t units = 1;
    if (IsHigh(name[i]) && i + 1 < name.size() && IsLow(name[i + 1])) {
      codePoint = 0x10000 + ((char32_t(name[i]) - 0xD800) << 10) + (char32_t(name[i + 1]) - 0xDC00);
      units = 2;
    }
    // Lone surrogates have no case and stay as they are.
    char32_t folding = codePoint >= 0xD800 && codePoint <= 0xDFFF ? codePoint : FoldCase(codePoint);
    AppendUnits(folding, &folded);
    std::string piece = EncodeOne(folding, i == 0);
    if (encoded.size() + piece.size() <= kHashedPrefixBytes) prefix += piece;
    encoded += piece;
    i += units;
  }
  if (encoded.size() > kMaxPlainBytes) {
    uint64_t high, low;
    Hash128(folded, &high, &low);
    char digits[40];
    snprintf(digits, sizeof digits, "~%016llx%016llx", static_cast<unsigned long long>(high),
             static_cast<unsigned long long>(low));
    encoded = prefix + digits;
  }
  parsed->folded = std::move(folded);
  parsed->folderName = std::move(encoded);
  return ERROR_SUCCESS;
}

std::string PipeObjectsFolder() {
  std::string root = MachineRoot();
  return root.empty() ? root : root + "/objects/pipe";
}

}  // namespace hcy
