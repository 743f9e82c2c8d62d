// The UI program's wide strings: UTF-16 code units of the platform's WCHAR, so the same
// sources build where WCHAR is char16_t (the Linux platform layer) and wchar_t (Windows).
// The type and its UTF-8 conversions (hcy::Wide, hcy::Narrow) are the tools' own.
#pragma once

#include "platform/platform_cxx.h"

namespace hcy::ui {

using WideText = hcy::WideString;

}  // namespace hcy::ui
