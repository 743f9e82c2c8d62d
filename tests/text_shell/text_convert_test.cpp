#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

const UINT kCodePages[] = {CP_ACP, CP_THREAD_ACP, CP_OEMCP, CP_UTF8};

// Converts into a roomy buffer whose unused tail is checked to stay untouched.
std::u16string ToWide(UINT codePage, const std::string& bytes, int length, DWORD flags = 0) {
  WCHAR out[64];
  for (WCHAR& unit : out) unit = u'#';
  int written = MultiByteToWideChar(codePage, flags, bytes.c_str(), length, out, 60);
  EXPECT_GT(written, 0) << "error " << GetLastError();
  for (int i = written > 0 ? written : 0; i < 64; ++i) EXPECT_EQ(out[i], u'#');
  return std::u16string(out, written > 0 ? size_t(written) : 0);
}

std::string ToBytes(UINT codePage, const std::u16string& text, int length, LPCSTR defaultChar = nullptr,
                    LPBOOL usedDefault = nullptr, DWORD flags = 0) {
  char out[64];
  for (char& byte : out) byte = '#';
  int written = WideCharToMultiByte(codePage, flags, text.c_str(), length, out, 60, defaultChar,
                                    usedDefault);
  EXPECT_GT(written, 0) << "error " << GetLastError();
  for (int i = written > 0 ? written : 0; i < 64; ++i) EXPECT_EQ(out[i], '#');
  return std::string(out, written > 0 ? size_t(written) : 0);
}

TEST(TextConvert, AnsiCodePageIsUtf8) { EXPECT_EQ(GetACP(), CP_UTF8); }

struct ToWideCase {
  const char* name;
  std::string bytes;
  int length;
  std::u16string expected;
};

TEST(TextConvert, MultiByteToWideChar) {
  const ToWideCase cases[] = {
      {"terminated, terminator counted", "abc", -1, std::u16string(u"abc", 4)},
      {"explicit length adds no terminator", "abc", 3, u"abc"},
      {"explicit length stops early", "abcdef", 2, u"ab"},
      {"embedded zero with explicit length", std::string("a\0b", 3), 3, std::u16string(u"a\0b", 3)},
      {"two- and three-byte sequences", "\xC3\xA4\xE2\x82\xAC", 5, u"\u00E4\u20AC"},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", 4, u"\U0001F600"},
      {"stray continuation byte", "a\x80" "b", 3, u"a\uFFFDb"},
      {"truncated sequence at the end", "a\xE2\x82", 3, u"a\uFFFD"},
      {"truncated sequence before ASCII", "\xF0\x9F\x98" "A", 4, u"\uFFFDA"},
      {"overlong form", "\xC0\xAF", 2, u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", 3, u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const ToWideCase& c : cases) {
    for (UINT codePage : kCodePages) {
      EXPECT_EQ(ToWide(codePage, c.bytes, c.length), c.expected) << c.name << ", code page " << codePage;
    }
  }
}

TEST(TextConvert, MultiByteToWideCharSizesAndErrors) {
  // Size query: the needed size, with and without the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xF0\x9F\x98\x80x", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xF0\x9F\x98\x80x", 5, nullptr, 0), 3);

  // Too small: 0 with 122, nothing written past the given size.
  WCHAR out[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], u'#');
  // Exactly fitting succeeds.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 5), 5);

  struct Failure {
    const char* name;
    UINT codePage;
    DWORD flags;
    const char* text;
    int length;
    DWORD error;
  };
  const Failure failures[] = {
      {"invalid input refused on request", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2,
       ERROR_NO_UNICODE_TRANSLATION},
      {"invalid input refused on request (ANSI)", CP_ACP, MB_ERR_INVALID_CHARS, "\xFF", 1,
       ERROR_NO_UNICODE_TRANSLATION},
      {"null input", CP_ACP, 0, nullptr, 3, ERROR_INVALID_PARAMETER},
      {"zero length", CP_ACP, 0, "abc", 0, ERROR_INVALID_PARAMETER},
      {"negative length other than -1", CP_ACP, 0, "abc", -2, ERROR_INVALID_PARAMETER},
      {"unknown code page", 1252, 0, "abc", -1, ERROR_INVALID_PARAMETER},
      {"flag UTF-8 does not take", CP_UTF8, MB_PRECOMPOSED, "abc", -1, ERROR_INVALID_FLAGS},
  };
  for (const Failure& f : failures) {
    WCHAR buffer[8];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(f.codePage, f.flags, f.text, f.length, buffer, 8), 0) << f.name;
    EXPECT_EQ(GetLastError(), f.error) << f.name;
  }
  // Valid input passes with the strict flag.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA4", 2, out, 8), 1);
}

struct ToBytesCase {
  const char* name;
  UINT codePage;
  std::u16string text;
  int length;
  const char* defaultChar;
  std::string expected;
  BOOL usedDefault;
};

TEST(TextConvert, WideCharToMultiByte) {
  const std::u16string loneHigh(1, char16_t(0xD800));
  const std::u16string loneLow(1, char16_t(0xDC00));
  const ToBytesCase cases[] = {
      {"terminated, terminator counted", CP_ACP, u"abc", -1, nullptr, std::string("abc", 4), FALSE},
      {"explicit length adds no terminator", CP_THREAD_ACP, u"abc", 3, nullptr, "abc", FALSE},
      {"multibyte", CP_ACP, u"\u00E4\u20AC", 2, nullptr, "\xC3\xA4\xE2\x82\xAC", FALSE},
      {"surrogate pair", CP_OEMCP, u"\U0001F600", 2, nullptr, "\xF0\x9F\x98\x80", FALSE},
      {"unpaired high surrogate: default character", CP_THREAD_ACP, u"a" + loneHigh + u"b", 3,
       nullptr, "a?b", TRUE},
      {"unpaired low surrogate: default character", CP_ACP, loneLow + u"x", 2, nullptr, "?x", TRUE},
      {"high surrogate cut off by the length", CP_ACP, u"\U0001F600", 1, nullptr, "?", TRUE},
      {"caller's default character", CP_ACP, u"a" + loneHigh, 2, "*", "a*", TRUE},
      {"multibyte default character", CP_ACP, loneHigh, 1, "\xC2\xBF", "\xC2\xBF", TRUE},
  };
  for (const ToBytesCase& c : cases) {
    BOOL used = 7;
    EXPECT_EQ(ToBytes(c.codePage, c.text, c.length, c.defaultChar, &used), c.expected) << c.name;
    EXPECT_EQ(used, c.usedDefault) << c.name;
  }
  // CP_UTF8 replaces unpaired surrogates with U+FFFD.
  EXPECT_EQ(ToBytes(CP_UTF8, u"a" + loneHigh, 2), "a\xEF\xBF\xBD");
}

TEST(TextConvert, WideCharToMultiByteSizesAndErrors) {
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ACa", -1, nullptr, 0, nullptr, nullptr), 5);
  BOOL used = FALSE;
  const std::u16string lone(1, char16_t(0xDFFF));
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone.c_str(), 1, nullptr, 0, nullptr, &used), 1);
  EXPECT_TRUE(used);

  char out[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  SetLastError(0);
  // "€" needs three bytes; two are given. Nothing lands past them.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20AC", 1, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  for (int i = 2; i < 8; ++i) EXPECT_EQ(out[i], '#');

  struct Failure {
    const char* name;
    UINT codePage;
    DWORD flags;
    const WCHAR* text;
    int length;
    LPCSTR defaultChar;
    LPBOOL usedDefault;
    DWORD error;
  };
  const Failure failures[] = {
      {"UTF-8 takes no default character", CP_UTF8, 0, u"a", 1, "?", nullptr, ERROR_INVALID_PARAMETER},
      {"UTF-8 reports no default use", CP_UTF8, 0, u"a", 1, nullptr, &used, ERROR_INVALID_PARAMETER},
      {"unpaired surrogate refused on request", CP_UTF8, WC_ERR_INVALID_CHARS, lone.c_str(), 1,
       nullptr, nullptr, ERROR_NO_UNICODE_TRANSLATION},
      {"null input", CP_ACP, 0, nullptr, 2, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"zero length", CP_ACP, 0, u"a", 0, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"unknown code page", 437, 0, u"a", 1, nullptr, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Failure& f : failures) {
    char buffer[8];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(f.codePage, f.flags, f.text, f.length, buffer, 8, f.defaultChar,
                                  f.usedDefault),
              0)
        << f.name;
    EXPECT_EQ(GetLastError(), f.error) << f.name;
  }
}

}  // namespace
