// Small text helpers of the UI program: ASCII to UTF-16 and decimal numbers.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zolui {

// ASCII (or UTF-8) text of the program's own making as UTF-16.
std::u16string Utf16FromUtf8(const std::string& text);
// A path joined with one backslash between its parts.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);

}  // namespace zolui
