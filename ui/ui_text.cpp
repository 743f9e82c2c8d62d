#include "ui/ui_text.h"

namespace zolui {

WideText Utf16FromUtf8(const std::string& text) {
  WideText out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t code = 0xFFFD;
    size_t length = 1;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    }
    if (length > 1) {
      bool valid = i + length <= text.size();
      for (size_t k = 1; valid && k < length; ++k) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xC0) == 0x80;
        code = (code << 6) | (next & 0x3Fu);
      }
      if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
        length = 1;
      }
    }
    if (code >= 0x10000) {
      out.push_back(static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(code));
    }
    i += length;
  }
  return out;
}

WideText JoinPath(const WideText& folder, const WideText& name) {
  if (folder.empty()) return name;
  if (folder.back() == HCY_TEXT('\\')) return folder + name;
  return folder + HCY_TEXT("\\") + name;
}

}  // namespace zolui
