#include "ui/ui_text.h"

namespace hcy::ui {

// Both conversions are the platform's own: an ill-formed sequence or an unpaired surrogate
// becomes U+FFFD, as the system's UTF-8 code page does.
WideText Utf16FromUtf8(const std::string& text) {
  if (text.empty()) return WideText();
  const int length = static_cast<int>(text.size());
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  WideText out(static_cast<size_t>(needed > 0 ? needed : 0), WCHAR(0));
  if (needed > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

std::string Utf8FromUtf16(const WideText& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

WideText JoinPath(const WideText& folder, const WideText& name) {
  if (folder.empty()) return name;
  if (folder.back() == HCY_TEXT('\\')) return folder + name;
  return folder + HCY_TEXT("\\") + name;
}

}  // namespace hcy::ui
