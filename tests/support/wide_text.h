// Wide strings in the platform's own character type (WCHAR: wchar_t on Windows, char16_t in
// the Linux layer), so one test source builds against either. Literals are written
// HCY_TEXT("..."). The type and the conversions are the tools' own (platform_cxx.h).
#pragma once

#include "platform/platform_cxx.h"

namespace hcy::test {

using hcy::Narrow;
using hcy::Wide;
using hcy::WideString;
using hcy::WideView;

}  // namespace hcy::test
