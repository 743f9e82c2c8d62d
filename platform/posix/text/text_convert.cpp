// Code-page conversion. The ANSI and OEM code pages of this platform are UTF-8, so every
// code page the layer knows is UTF-8; they differ only in what happens to text that UTF-8
// cannot carry (unpaired surrogates): the ANSI pages put the default character in its place,
// CP_UTF8 puts U+FFFD there, as Windows does.
#include <string.h>

#include "platform/platform.h"

namespace {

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
      c = kReplacementCharacter;
    }
    WCHAR units[2];
    sink.Put(units, EncodeUtf16(c, units));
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
    replacementLength = EncodeUtf8(kReplacementCharacter, replacement);
  }

  Sink<char> sink{out, size_t(outBytes)};
  for (size_t at = 0; at < length;) {
    char32_t c = DecodeUtf16(text, length, &at);
    if (IsSurrogate(c)) {  // unpaired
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
