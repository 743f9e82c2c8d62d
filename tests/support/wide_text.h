// Wide strings in the platform's own character type (WCHAR: wchar_t on Windows, char16_t in
// the Linux layer), so one test source builds against either. Literals are written
// HCY_TEXT("...").
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/platform_test.h"
#endif

namespace hcy::test {

using WideString = std::basic_string<WCHAR>;
using WideView = std::basic_string_view<WCHAR>;

// UTF-8 to the platform's UTF-16; invalid input becomes U+FFFD.
inline WideString Wide(std::string_view utf8) {
  std::string text(utf8);
#if defined(_WIN32)
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  WideString out(static_cast<size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
#else
  WideString out(text.size() + 1, u'\0');
  out.resize(PlatformUtf8ToWide(text.c_str(), out.data(), out.size()));
#endif
  return out;
}

// The platform's UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
inline std::string Narrow(WideView wide) {
  WideString text(wide);
#if defined(_WIN32)
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
#else
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(PlatformWideToUtf8(text.c_str(), out.data(), out.size()));
#endif
  return out;
}

}  // namespace hcy::test
