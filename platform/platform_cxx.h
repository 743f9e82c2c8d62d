// C++ conveniences over the platform layer for tools and tests (never for the monitor).
#pragma once

#include <string>
#include <string_view>

#include "platform_test.h"

namespace hcy {

inline std::u16string Wide(std::string_view utf8) {
  std::string text(utf8);
  std::u16string out(text.size() + 1, u'\0');
  out.resize(PlatformUtf8ToWide(text.c_str(), out.data(), out.size()));
  return out;
}

inline std::string Narrow(std::u16string_view wide) {
  std::u16string text(wide);
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(PlatformWideToUtf8(text.c_str(), out.data(), out.size()));
  return out;
}

}  // namespace hcy
