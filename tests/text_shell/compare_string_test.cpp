#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/last_error.h"

namespace {

// Ordinal here, lower case first in the platform's linguistic order: only inequality is
// the same on both.
constexpr int kNotEqual = -1;

struct CompareCase {
  const char* name;
  const WCHAR* left;
  int leftChars;
  const WCHAR* right;
  int rightChars;
  DWORD flags;
  int expected;
};

TEST(StringCompare, CaseAndLengths) {
  const CompareCase cases[] = {
      {"log name in other case", HCY_TEXT("zolCL_20210610.log"), -1, HCY_TEXT("ZOLCL_20210610.LOG"), -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"case matters without the flag", HCY_TEXT("zolCL_20210610.log"), -1, HCY_TEXT("ZOLCL_20210610.LOG"), -1, 0, kNotEqual},
      {"same text without the flag", HCY_TEXT("zolCL_20210610.log"), -1, HCY_TEXT("zolCL_20210610.log"), 18, 0, CSTR_EQUAL},
      {"Latin-1 and Latin Extended", HCY_TEXT("\u00C4\u0150\u0178"), -1, HCY_TEXT("\u00E4\u0151\u00FF"), -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"Greek, final sigma folds to sigma", HCY_TEXT("\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3"), -1,
       HCY_TEXT("\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2"), -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"Cyrillic", HCY_TEXT("\u041F\u0420\u0418\u0412\u0415\u0422\u0401"), -1,
       HCY_TEXT("\u043F\u0440\u0438\u0432\u0435\u0442\u0451"), -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"different letters stay different", HCY_TEXT("zolCL_20210610.log"), -1, HCY_TEXT("zolCL_20210611.log"), -1,
       NORM_IGNORECASE, CSTR_LESS_THAN},
      {"explicit lengths compare prefixes", HCY_TEXT("abcdef"), 3, HCY_TEXT("ABCxyz"), 3, NORM_IGNORECASE, CSTR_EQUAL},
      {"explicit length against terminated", HCY_TEXT("abcdef"), 3, HCY_TEXT("ABC"), -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"longer sorts after its prefix", HCY_TEXT("abcd"), -1, HCY_TEXT("ABC"), -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
      {"shorter sorts before", HCY_TEXT("ab"), 2, HCY_TEXT("abc"), 3, 0, CSTR_LESS_THAN},
      {"empty texts are equal", HCY_TEXT(""), -1, HCY_TEXT("x"), 0, NORM_IGNORECASE, CSTR_EQUAL},
  };
  for (const CompareCase& c : cases) {
    int result = CompareStringW(LOCALE_SYSTEM_DEFAULT, c.flags, c.left, c.leftChars, c.right, c.rightChars);
    if (c.expected == kNotEqual) {
      EXPECT_TRUE(result == CSTR_LESS_THAN || result == CSTR_GREATER_THAN) << c.name << ": " << result;
    } else {
      EXPECT_EQ(result, c.expected) << c.name;
    }
  }
}

TEST(StringCompare, LocalesAndErrors) {
  for (LCID locale : {LCID(0), LCID(LOCALE_SYSTEM_DEFAULT), LCID(LOCALE_USER_DEFAULT), LCID(LOCALE_INVARIANT)}) {
    EXPECT_EQ(CompareStringW(locale, NORM_IGNORECASE, HCY_TEXT("a"), -1, HCY_TEXT("A"), -1), CSTR_EQUAL) << locale;
  }
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, 0x80000000u, HCY_TEXT("a"), -1, HCY_TEXT("a"), -1), 0);
  EXPECT_LAST_ERROR(ERROR_INVALID_FLAGS);
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, 0, nullptr, -1, HCY_TEXT("a"), -1), 0);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

}  // namespace
