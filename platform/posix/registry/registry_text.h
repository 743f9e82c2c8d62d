// Text rules of the registry: how key and value names compare, and the strict UTF-8 <->
// UTF-16 conversions used by the registry file.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace hcy {

// The form of one UTF-16 unit under which the registry compares names: its simple case
// folding, the rule of every comparison that ignores case (ignore_case.h), with a to z
// raised to A to Z again. Two units are the same name unit exactly when they fold alike;
// ordered by this form, ASCII names sort as their upper-case forms do, the order in which
// Windows lists subkeys (a letter before '[' and '_').
char16_t RegistryNameUnit(char16_t unit);

// Ordinal comparison of the name-unit forms: < 0, 0 or > 0.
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
