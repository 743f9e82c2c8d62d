// UTF-8 conversions as the monitor meets them: by CP_UTF8 everywhere, and by the ANSI code
// pages wherever they are UTF-8 (always in the Linux layer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/last_error.h"
#include "tests/support/wine.h"
#include "tests/text_shell/text_convert_util.h"

namespace hcy::test {
namespace {

// CP_UTF8, and the ANSI and OEM code pages where the system's code page is UTF-8 (the
// Linux layer; a Windows system set to UTF-8 for all programs).
std::vector<UINT> Utf8CodePages() {
  std::vector<UINT> pages = {CP_UTF8};
  if (GetACP() == CP_UTF8) pages.insert(pages.end(), {CP_ACP, CP_THREAD_ACP, CP_OEMCP});
  return pages;
}

struct ToWideCase {
  const char* name;
  std::string bytes;
  int length;
  WideString expected;
  // Wine answers otherwise than Windows here; the case is not run under Wine.
  bool wineDiffers = false;
};

TEST(TextConvert, MultiByteToWideChar) {
  const ToWideCase cases[] = {
      {"terminated, terminator counted", "abc", -1, WideString(HCY_TEXT("abc"), 4)},
      {"explicit length adds no terminator", "abc", 3, HCY_TEXT("abc")},
      {"explicit length stops early", "abcdef", 2, HCY_TEXT("ab")},
      {"embedded zero with explicit length", std::string("a\0b", 3), 3, WideString(HCY_TEXT("a\0b"), 3)},
      {"two- and three-byte sequences", "\xC3\xA4\xE2\x82\xAC", 5, HCY_TEXT("\u00E4\u20AC")},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", 4, HCY_TEXT("\U0001F600")},
      {"stray continuation byte", "a\x80" "b", 3, HCY_TEXT("a\uFFFDb")},
      {"truncated sequence at the end", "a\xE2\x82", 3, HCY_TEXT("a\uFFFD")},
      {"truncated sequence before ASCII", "\xF0\x9F\x98" "A", 4, HCY_TEXT("\uFFFDA")},
      {"overlong form", "\xC0\xAF", 2, HCY_TEXT("\uFFFD\uFFFD")},
      // One U+FFFD per maximal ill-formed subpart, as Unicode recommends and Windows does:
      // ED and F4 take no continuation byte above 9F and 8F. Wine replaces "ED A0" and
      // "F4 90" with one U+FFFD each.
      {"encoded surrogate", "\xED\xA0\x80", 3, HCY_TEXT("\uFFFD\uFFFD\uFFFD"), true},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4, HCY_TEXT("\uFFFD\uFFFD\uFFFD\uFFFD"), true},
  };
  for (const ToWideCase& c : cases) {
    if (c.wineDiffers && RunningOnWine()) continue;
    for (UINT codePage : Utf8CodePages()) {
      EXPECT_EQ(ToWide(codePage, c.bytes, c.length), c.expected) << c.name << ", code page " << codePage;
    }
  }
}

TEST(TextConvert, MultiByteToWideCharSizesAndErrors) {
  // Size query: the needed size, with and without the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80x", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80x", 5, nullptr, 0), 3);

  // Too small: 0 with 122, nothing written past the given size.
  WCHAR out[8];
  for (WCHAR& unit : out) unit = HCY_TEXT('#');
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, out, 4), 0);
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], HCY_TEXT('#'));
  // Exactly fitting succeeds.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, out, 5), 5);

  struct Failure {
    const char* name;
    DWORD flags;
    const char* text;
    int length;
    DWORD error;
    bool wineDiffers = false;  // not run under Wine
  };
  const Failure failures[] = {
      {"invalid input refused on request", MB_ERR_INVALID_CHARS, "a\xC3", 2, ERROR_NO_UNICODE_TRANSLATION},
      {"null input", 0, nullptr, 3, ERROR_INVALID_PARAMETER},
      {"zero length", 0, "abc", 0, ERROR_INVALID_PARAMETER},
      // Only -1 means "terminated"; Wine takes every negative length so.
      {"negative length other than -1", 0, "abc", -2, ERROR_INVALID_PARAMETER, true},
      // Documented for CP_UTF8: flags 0 or MB_ERR_INVALID_CHARS only. Wine takes any.
      {"flag UTF-8 does not take", MB_PRECOMPOSED, "abc", -1, ERROR_INVALID_FLAGS, true},
  };
  for (const Failure& f : failures) {
    if (f.wineDiffers && RunningOnWine()) continue;
    WCHAR buffer[8];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, f.flags, f.text, f.length, buffer, 8), 0) << f.name;
    EXPECT_LAST_ERROR(f.error) << f.name;
  }
  // Valid input passes with the strict flag.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA4", 2, out, 8), 1);
}

TEST(TextConvert, WideCharToMultiByte) {
  const WideString loneHigh(1, WCHAR(0xD800));
  const WideString loneLow(1, WCHAR(0xDC00));
  const struct {
    const char* name;
    WideString text;
    int length;
    std::string expected;
  } cases[] = {
      {"terminated, terminator counted", HCY_TEXT("abc"), -1, std::string("abc", 4)},
      {"explicit length adds no terminator", HCY_TEXT("abc"), 3, "abc"},
      {"multibyte", HCY_TEXT("\u00E4\u20AC"), 2, "\xC3\xA4\xE2\x82\xAC"},
      {"surrogate pair", HCY_TEXT("\U0001F600"), 2, "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", HCY_TEXT("a") + loneHigh + HCY_TEXT("b"), 3, "a\xEF\xBF\xBD" "b"},
      {"unpaired low surrogate", loneLow + HCY_TEXT("x"), 2, "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToBytes(CP_UTF8, c.text, c.length), c.expected) << c.name;
}

TEST(TextConvert, WideCharToMultiByteSizesAndErrors) {
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, HCY_TEXT("\u20ACa"), -1, nullptr, 0, nullptr, nullptr), 5);

  char out[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  SetLastError(0);
  // "€" needs three bytes; two are given. Nothing lands past them.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, HCY_TEXT("\u20AC"), 1, out, 2, nullptr, nullptr), 0);
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(out[i], '#');

  BOOL used = FALSE;
  const WideString lone(1, WCHAR(0xDFFF));
  struct Failure {
    const char* name;
    DWORD flags;
    const WCHAR* text;
    int length;
    LPCSTR defaultChar;
    LPBOOL usedDefault;
    DWORD error;
    bool wineDiffers = false;  // not run under Wine
  };
  const Failure failures[] = {
      // Documented for CP_UTF8: both must be null. Wine ignores them.
      {"UTF-8 takes no default character", 0, HCY_TEXT("a"), 1, "?", nullptr, ERROR_INVALID_PARAMETER, true},
      {"UTF-8 reports no default use", 0, HCY_TEXT("a"), 1, nullptr, &used, ERROR_INVALID_PARAMETER, true},
      {"unpaired surrogate refused on request", WC_ERR_INVALID_CHARS, lone.c_str(), 1, nullptr, nullptr,
       ERROR_NO_UNICODE_TRANSLATION},
      {"null input", 0, nullptr, 2, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"zero length", 0, HCY_TEXT("a"), 0, nullptr, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Failure& f : failures) {
    if (f.wineDiffers && RunningOnWine()) continue;
    char buffer[8];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, f.flags, f.text, f.length, buffer, 8, f.defaultChar, f.usedDefault), 0)
        << f.name;
    EXPECT_LAST_ERROR(f.error) << f.name;
  }
}

}  // namespace
}  // namespace hcy::test
