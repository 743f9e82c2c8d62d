#include "platform/posix/registry/registry_text.h"

#include "platform/posix/text/ignore_case.h"

namespace hcy {

char16_t RegistryNameUnit(char16_t unit) {
  char16_t folded = FoldedUnit(unit);
  return folded >= u'a' && folded <= u'z' ? static_cast<char16_t>(folded - 0x20) : folded;
}

int RegistryNameCompare(std::u16string_view left, std::u16string_view right) {
  size_t common = left.size() < right.size() ? left.size() : right.size();
  for (size_t i = 0; i < common; ++i) {
    char16_t a = RegistryNameUnit(left[i]);
    char16_t b = RegistryNameUnit(right[i]);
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
