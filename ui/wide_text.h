// The UI program's wide strings: UTF-16 code units of the platform's WCHAR, so the same
// sources build where WCHAR is char16_t (the Linux platform layer) and wchar_t (Windows).
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy::ui {

using WideText = std::basic_string<WCHAR>;

}  // namespace hcy::ui
