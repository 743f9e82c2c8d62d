// Whether the tests run under Wine rather than on Windows or against the Linux layer. Cases
// where Wine is known to answer otherwise than Windows skip there, with the reason.
#pragma once

#include "platform/platform.h"

namespace hcy::test {

inline bool RunningOnWine() {
#if defined(_WIN32)
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace hcy::test
