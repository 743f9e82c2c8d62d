#include "platform/posix/registry/registry_text.h"

namespace hcy {
namespace {

// Blocks where upper and lower case letters alternate; `upperEven` tells which of a pair is
// the capital.
struct AlternatingBlock {
  char16_t first;
  char16_t last;
  bool upperEven;
};

constexpr AlternatingBlock kAlternating[] = {
    {0x0100, 0x012F, true}, {0x0132, 0x0137, true}, {0x0139, 0x0148, false},
    {0x014A, 0x0177, true}, {0x0179, 0x017E, false}, {0x0460, 0x0481, true},
    {0x048A, 0x04BF, true}, {0x04C1, 0x04CE, false}, {0x04D0, 0x052F, true},
};

}  // namespace

char16_t RegistryUpcase(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit;
  if (unit >= 0x00E0 && unit <= 0x00FE && unit != 0x00F7) return static_cast<char16_t>(unit - 0x20);
  if (unit == 0x00FF) return 0x0178;
  for (const AlternatingBlock& block : kAlternating) {
    if (unit < block.first || unit > block.last) continue;
    bool even = (unit & 1u) == 0;
    bool isLower = block.upperEven ? !even : even;
    return isLower ? static_cast<char16_t>(unit - 1) : unit;
  }
  if (unit >= 0x03B1 && unit <= 0x03CB) return unit == 0x03C2 ? char16_t{0x03A3} : static_cast<char16_t>(unit - 0x20);
  if (unit == 0x03AC) return 0x0386;
  if (unit >= 0x03AD && unit <= 0x03AF) return static_cast<char16_t>(unit - 0x25);
  if (unit == 0x03CC) return 0x038C;
  if (unit == 0x03CD || unit == 0x03CE) return static_cast<char16_t>(unit - 0x3F);
  if (unit >= 0x0430 && unit <= 0x044F) return static_cast<char16_t>(unit - 0x20);
  if (unit >= 0x0450 && unit <= 0x045F) return static_cast<char16_t>(unit - 0x50);
  if (unit >= 0xFF41 && unit <= 0xFF5A) return static_cast<char16_t>(unit - 0x20);
  return unit;
}

int RegistryNameCompare(std::u16string_view left, std::u16string_view right) {
  size_t common = left.size() < right.size() ? left.size() : right.size();
  for (size_t i = 0; i < common; ++i) {
    char16_t a = RegistryUpcase(left[i]);
    char16_t b = RegistryUpcase(right[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

bool RegistryWideToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  char bytes[4];
  for (size_t i = 0; i < text.size();) {
    char32_t code = DecodeUtf16(text.data(), text.size(), &i);
    if (IsSurrogate(code)) return false;  // unpaired
    out.append(bytes, EncodeUtf8(code, bytes));
  }
  return true;
}

bool RegistryUtf8ToWide(std::string_view text, std::u16string& out) {
  out.clear();
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  char16_t units[2];
  for (size_t i = 0; i < text.size();) {
    char32_t code;
    bool wellFormed;
    i += DecodeUtf8(bytes + i, text.size() - i, &code, &wellFormed);
    if (!wellFormed) return false;
    out.append(units, EncodeUtf16(code, units));
  }
  return true;
}

}  // namespace hcy
