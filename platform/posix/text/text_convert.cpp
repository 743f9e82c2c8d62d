// Code-page conversion. The ANSI and OEM code pages of this platform are UTF-8, so every
// code page the layer knows is UTF-8; they differ only in what happens to text that UTF-8
// cannot carry (unpaired surrogates): the ANSI pages put the default character in its place,
// CP_UTF8 puts U+FFFD there, as Windows does.
#include <string.h>

#include "platform/platform.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr DWORD kMbAnsiFlags = MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
constexpr DWORD kWcAnsiFlags = WC_NO_BEST_FIT_CHARS;

enum class CodePage { Ansi, Utf8, Unknown };

CodePage Classify(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
      return CodePage::Ansi;
    case CP_UTF8:
      return CodePage::Utf8;
    default:
      return CodePage::Unknown;
  }
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Decodes one UTF-8 sequence at `at` (with `left` > 0 bytes available). Returns the bytes it
// used; an ill-formed sequence yields `valid` false and uses its maximal well-formed prefix
// (at least one byte), so each such prefix becomes one replacement character.
size_t DecodeUtf8(const unsigned char* at, size_t left, char32_t* codePoint, bool* valid) {
  unsigned char lead = at[0];
  *valid = false;
  if (lead < 0x80) {
    *codePoint = lead;
    *valid = true;
    return 1;
  }
  size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;  // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= left) return i;
    unsigned char next = at[i];
    if (next < low || next > high) return i;
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  *codePoint = value;
  *valid = true;
  return length;
}

size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (c >> 18));
  out[1] = char(0x80 | ((c >> 12) & 0x3F));
  out[2] = char(0x80 | ((c >> 6) & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return 4;
}

// Counts what a conversion produces and stores it while it fits; `overflow` records that
// the output did not fit. A character is stored whole or not at all.
template <typename Unit>
struct Sink {
  Unit* out;
  size_t capacity;  // 0: only count
  size_t count = 0;
  bool overflow = false;

  void Put(const Unit* units, size_t n) {
    if (capacity != 0) {
      if (overflow || count + n > capacity) {
        overflow = true;
      } else {
        memcpy(out + count, units, n * sizeof(Unit));
      }
    }
    count += n;
  }
};

// The default character of the ANSI pages: the first character of the caller's text, or "?".
size_t DefaultCharacter(LPCSTR defaultChar, char* out) {
  if (!defaultChar) {
    out[0] = '?';
    return 1;
  }
  size_t available = strlen(defaultChar);
  if (available == 0) {
    out[0] = '\0';
    return 1;
  }
  char32_t ignored;
  bool valid;
  size_t length = DecodeUtf8(reinterpret_cast<const unsigned char*>(defaultChar), available,
                             &ignored, &valid);
  if (!valid) length = 1;
  memcpy(out, defaultChar, length);
  return length;
}

int Finish(size_t count, bool overflow) {
  if (overflow) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (count > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
  return int(count);
}

}  // namespace

extern "C" UINT WINAPI GetACP(void) { return CP_UTF8; }

extern "C" int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textBytes,
                                          LPWSTR out, int outChars) {
  if (!text || textBytes == 0 || textBytes < -1 || outChars < 0 || (outChars > 0 && !out) ||
      (out && static_cast<const void*>(text) == static_cast<const void*>(out))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  CodePage page = Classify(codePage);
  if (page == CodePage::Unknown) return Fail(ERROR_INVALID_PARAMETER);
  DWORD allowed = page == CodePage::Utf8 ? MB_ERR_INVALID_CHARS : kMbAnsiFlags;
  if (flags & ~allowed) return Fail(ERROR_INVALID_FLAGS);

  // -1: the text and its terminator.
  size_t length = textBytes == -1 ? strlen(text) + 1 : size_t(textBytes);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  Sink<WCHAR> sink{out, size_t(outChars)};
  for (size_t at = 0; at < length;) {
    char32_t c;
    bool valid;
    at += DecodeUtf8(bytes + at, length - at, &c, &valid);
    if (!valid) {
      if (flags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      c = kReplacement;
    }
    if (c >= 0x10000) {
      WCHAR pair[2] = {WCHAR(0xD800 + ((c - 0x10000) >> 10)), WCHAR(0xDC00 + ((c - 0x10000) & 0x3FF))};
      sink.Put(pair, 2);
    } else {
      WCHAR unit = WCHAR(c);
      sink.Put(&unit, 1);
    }
  }
  return Finish(sink.count, sink.overflow);
}

extern "C" int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int textChars,
                                          LPSTR out, int outBytes, LPCSTR defaultChar,
                                          LPBOOL usedDefault) {
  if (!text || textChars == 0 || textChars < -1 || outBytes < 0 || (outBytes > 0 && !out) ||
      (out && static_cast<const void*>(text) == static_cast<const void*>(out))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  CodePage page = Classify(codePage);
  if (page == CodePage::Unknown) return Fail(ERROR_INVALID_PARAMETER);
  if (page == CodePage::Utf8 && (defaultChar || usedDefault)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD allowed = page == CodePage::Utf8 ? WC_ERR_INVALID_CHARS : kWcAnsiFlags;
  if (flags & ~allowed) return Fail(ERROR_INVALID_FLAGS);

  size_t length = 0;
  if (textChars == -1) {
    while (text[length]) ++length;
    ++length;  // the terminator
  } else {
    length = size_t(textChars);
  }
  if (usedDefault) *usedDefault = FALSE;
  char replacement[4];
  size_t replacementLength = 0;
  if (page == CodePage::Ansi) {
    replacementLength = DefaultCharacter(defaultChar, replacement);
  } else {
    replacementLength = EncodeUtf8(kReplacement, replacement);
  }

  Sink<char> sink{out, size_t(outBytes)};
  for (size_t at = 0; at < length;) {
    char32_t c = text[at++];
    bool unpaired = false;
    if (c >= 0xD800 && c <= 0xDBFF && at < length && text[at] >= 0xDC00 && text[at] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[at++]) - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      unpaired = true;
    }
    if (unpaired) {
      if (flags & WC_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      if (usedDefault) *usedDefault = TRUE;
      sink.Put(replacement, replacementLength);
      continue;
    }
    char encoded[4];
    sink.Put(encoded, EncodeUtf8(c, encoded));
  }
  return Finish(sink.count, sink.overflow);
}
