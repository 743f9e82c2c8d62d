// Small text helpers of the UI program: ASCII to UTF-16 and decimal numbers.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace zolui {

// ASCII (or UTF-8) text of the program's own making as UTF-16.
WideText Utf16FromUtf8(const std::string& text);
// A path joined with one backslash between its parts.
WideText JoinPath(const WideText& folder, const WideText& name);

}  // namespace zolui
