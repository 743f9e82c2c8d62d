#include <gtest/gtest.h>

#include "platform/platform.h"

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

TEST(CompareString, CaseAndLengths) {
  const CompareCase cases[] = {
      {"log name in other case", u"zolCL_20210610.log", -1, u"ZOLCL_20210610.LOG", -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"case matters without the flag", u"zolCL_20210610.log", -1, u"ZOLCL_20210610.LOG", -1, 0, kNotEqual},
      {"same text without the flag", u"zolCL_20210610.log", -1, u"zolCL_20210610.log", 18, 0, CSTR_EQUAL},
      {"Latin-1 and Latin Extended", u"\u00C4\u0150\u0178", -1, u"\u00E4\u0151\u00FF", -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"Greek, final sigma folds to sigma", u"\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3", -1,
       u"\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"Cyrillic", u"\u041F\u0420\u0418\u0412\u0415\u0422\u0401", -1,
       u"\u043F\u0440\u0438\u0432\u0435\u0442\u0451", -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"Deseret, outside the BMP", u"\U00010400", -1, u"\U00010428", -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"different letters stay different", u"zolCL_20210610.log", -1, u"zolCL_20210611.log", -1,
       NORM_IGNORECASE, CSTR_LESS_THAN},
      {"explicit lengths compare prefixes", u"abcdef", 3, u"ABCxyz", 3, NORM_IGNORECASE, CSTR_EQUAL},
      {"explicit length against terminated", u"abcdef", 3, u"ABC", -1, NORM_IGNORECASE, CSTR_EQUAL},
      {"longer sorts after its prefix", u"abcd", -1, u"ABC", -1, NORM_IGNORECASE, CSTR_GREATER_THAN},
      {"shorter sorts before", u"ab", 2, u"abc", 3, 0, CSTR_LESS_THAN},
      {"empty texts are equal", u"", -1, u"x", 0, NORM_IGNORECASE, CSTR_EQUAL},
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

TEST(CompareString, LocalesAndErrors) {
  for (LCID locale : {LCID(0), LCID(LOCALE_SYSTEM_DEFAULT), LCID(LOCALE_USER_DEFAULT), LCID(LOCALE_INVARIANT)}) {
    EXPECT_EQ(CompareStringW(locale, NORM_IGNORECASE, u"a", -1, u"A", -1), CSTR_EQUAL) << locale;
  }
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, 0x80000000u, u"a", -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
  SetLastError(0);
  EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
