// Text rules of the registry: how key and value names compare, and the strict UTF-8 <->
// UTF-16 conversions used by the registry file.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace hcy {

// The upper-case form of one UTF-16 unit as the registry compares names: ordinal, unit by
// unit, with a simple (one-to-one) upper-case mapping of the Latin, Greek, Cyrillic and
// full-width Latin letters. Other units compare as they are.
char16_t RegistryUpcase(char16_t unit);

// Ordinal comparison of the upper-case forms: < 0, 0 or > 0.
int RegistryNameCompare(std::u16string_view left, std::u16string_view right);
inline bool RegistryNamesEqual(std::u16string_view left, std::u16string_view right) {
  return left.size() == right.size() && RegistryNameCompare(left, right) == 0;
}

// Conversions that refuse what they cannot carry over unchanged: an unpaired surrogate on
// the UTF-16 side, an ill-formed or overlong sequence on the UTF-8 side. False leaves `out`
// unspecified.
bool RegistryWideToUtf8(std::u16string_view text, std::string& out);
bool RegistryUtf8ToWide(std::string_view text, std::u16string& out);

}  // namespace hcy
