// Small text helpers of the UI program: UTF-8 and UTF-16 conversions, and paths.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

// ASCII (or UTF-8) text of the program's own making as UTF-16.
WideText Utf16FromUtf8(const std::string& text);
// UTF-16 text (a document name, a path) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const WideText& text);
// A path joined with one backslash between its parts.
WideText JoinPath(const WideText& folder, const WideText& name);

}  // namespace hcy::ui
