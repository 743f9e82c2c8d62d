// The Linux layer's ANSI code page: UTF-8 in every process, which still replaces what it
// cannot convert with a default character, and no other code page.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/last_error.h"
#include "tests/text_shell/text_convert_util.h"

namespace hcy::test {
namespace {

TEST(TextConvertLinux, AnsiCodePageIsUtf8) { EXPECT_EQ(GetACP(), UINT(CP_UTF8)); }

TEST(TextConvertLinux, AnsiDefaultCharacter) {
  const WideString loneHigh(1, WCHAR(0xD800));
  const WideString loneLow(1, WCHAR(0xDC00));
  const struct {
    const char* name;
    UINT codePage;
    WideString text;
    int length;
    const char* defaultChar;
    std::string expected;
    BOOL usedDefault;
  } cases[] = {
      {"no default needed", CP_ACP, HCY_TEXT("\u00E4"), 1, nullptr, "\xC3\xA4", FALSE},
      {"unpaired high surrogate: default character", CP_THREAD_ACP, HCY_TEXT("a") + loneHigh + HCY_TEXT("b"), 3,
       nullptr, "a?b", TRUE},
      {"unpaired low surrogate: default character", CP_ACP, loneLow + HCY_TEXT("x"), 2, nullptr, "?x", TRUE},
      {"high surrogate cut off by the length", CP_OEMCP, HCY_TEXT("\U0001F600"), 1, nullptr, "?", TRUE},
      {"caller's default character", CP_ACP, HCY_TEXT("a") + loneHigh, 2, "*", "a*", TRUE},
      {"multibyte default character", CP_ACP, loneHigh, 1, "\xC2\xBF", "\xC2\xBF", TRUE},
  };
  for (const auto& c : cases) {
    BOOL used = 7;
    EXPECT_EQ(ToBytes(c.codePage, c.text, c.length, c.defaultChar, &used), c.expected) << c.name;
    EXPECT_EQ(used, c.usedDefault) << c.name;
  }
  BOOL used = FALSE;
  const WideString lone(1, WCHAR(0xDFFF));
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone.c_str(), 1, nullptr, 0, nullptr, &used), 1);
  EXPECT_TRUE(used);
}

TEST(TextConvertLinux, OnlyUtf8CodePages) {
  WCHAR wide[8];
  char bytes[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\xFF", 1, wide, 8), 0);
  EXPECT_LAST_ERROR(ERROR_NO_UNICODE_TRANSLATION);
  for (UINT codePage : {1252u, 437u}) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(codePage, 0, "abc", -1, wide, 8), 0) << codePage;
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER) << codePage;
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(codePage, 0, HCY_TEXT("a"), 1, bytes, 8, nullptr, nullptr), 0) << codePage;
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER) << codePage;
  }
}

// The layer folds case in every plane. Windows' result depends on its sorting tables' version
// and Wine's tables fold the basic plane only, so this stays a case of the layer's own.
TEST(StringCompareLinux, FoldsCaseOutsideTheBasicPlane) {
  EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, HCY_TEXT("\U00010400"), -1,
                           HCY_TEXT("\U00010428"), -1),
            CSTR_EQUAL);
}

}  // namespace
}  // namespace hcy::test
