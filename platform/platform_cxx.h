// C++ conveniences over the platform layer for tools and tests (never for the monitor). They
// build against the Linux layer (WCHAR is char16_t) and against Windows (WCHAR is wchar_t).
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/platform_test.h"
#endif

namespace hcy {

// Text in the platform's UTF-16 code units.
using WideString = std::basic_string<WCHAR>;
using WideView = std::basic_string_view<WCHAR>;

// The tools' one pair of UTF-8 <-> UTF-16 conversions: the platform's CP_UTF8 conversions
// over the whole text, embedded NULs included. An ill-formed UTF-8 sequence or an unpaired
// surrogate becomes U+FFFD, as the system's UTF-8 code page does; the thread's last error
// is left as it was.
inline WideString Wide(std::string_view utf8) {
  if (utf8.empty()) return WideString();
  const int bytes = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
  WideString out(static_cast<size_t>(units > 0 ? units : 0), WCHAR(0));
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, out.data(), units);
  return out;
}

inline std::string Narrow(WideView wide) {
  if (wide.empty()) return std::string();
  const int units = static_cast<int>(wide.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace hcy
