// Wide-string length and comparisons.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/platform/printable.h"
#include "tests/support/wine.h"

namespace {

LPCWSTR W(const WCHAR* text) { return text; }

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

TEST(WideString, LengthCountsCodeUnits) {
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(HCY_TEXT("")), 0);
  EXPECT_EQ(lstrlenW(HCY_TEXT("FILE:")), 5);
  EXPECT_EQ(lstrlenW(HCY_TEXT("a\U0001F600")), 3);  // a surrogate pair is two units
}

struct CompareCase {
  const WCHAR* left;
  const WCHAR* right;
  int ignoringCase;  // sign of lstrcmpiW
  int withCase;      // sign of lstrcmpW
  int asciiFolded;   // sign of _wcsicmp, which folds A to Z alone (the C runtime's "C" locale)
};

void PrintTo(const CompareCase& c, std::ostream* out) {
  *out << hcy::test::Printable(c.left) << " vs " << hcy::test::Printable(c.right);
}

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, OrdersAsThePlatformDoes) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(lstrcmpiW(W(c.left), W(c.right)), c.ignoringCase);
  EXPECT_EQ(Sign(_wcsicmp(W(c.left), W(c.right))), c.asciiFolded);
  EXPECT_EQ(lstrcmpW(W(c.left), W(c.right)), c.withCase);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompareTest,
    ::testing::Values(
        CompareCase{HCY_TEXT("IR"), HCY_TEXT("ir"), 0, 1, 0},
        CompareCase{HCY_TEXT("ir"), HCY_TEXT("IR"), 0, -1, 0},
        CompareCase{HCY_TEXT("FILE:"), HCY_TEXT("FILE:"), 0, 0, 0},
        CompareCase{HCY_TEXT("a"), HCY_TEXT("B"), -1, -1, -1},
        CompareCase{HCY_TEXT("B"), HCY_TEXT("a"), 1, 1, 1},
        CompareCase{HCY_TEXT("ab"), HCY_TEXT("ABC"), -1, -1, -1},
        CompareCase{HCY_TEXT("IR2"), HCY_TEXT("ir"), 1, 1, 1},
        CompareCase{HCY_TEXT(""), HCY_TEXT("a"), -1, -1, -1},
        CompareCase{HCY_TEXT("_"), HCY_TEXT("a"), -1, -1, -1},
        CompareCase{HCY_TEXT("ÄÖÜ"), HCY_TEXT("äöü"), 0, 1, -1},
        CompareCase{HCY_TEXT("ŸŁŃ"), HCY_TEXT("ÿłń"), 0, 1, 1},
        CompareCase{HCY_TEXT("ΑΒΓΔ"), HCY_TEXT("αβγδ"), 0, 1, -1},
        CompareCase{HCY_TEXT("ПРИНТЕР"), HCY_TEXT("принтер"), 0, 1, -1},
        CompareCase{HCY_TEXT("ＡＢＣ"), HCY_TEXT("ａｂｃ"), 0, 1, -1},
        CompareCase{HCY_TEXT("\U0001F600"), HCY_TEXT("\U0001F600"), 0, 0, 0}));

TEST(WideString, NullSortsBeforeEveryString) {
  EXPECT_EQ(lstrcmpiW(nullptr, nullptr), 0);
  EXPECT_EQ(lstrcmpiW(nullptr, HCY_TEXT("")), -1);
  EXPECT_EQ(lstrcmpiW(HCY_TEXT(""), nullptr), 1);
  EXPECT_EQ(lstrcmpW(nullptr, HCY_TEXT("a")), -1);
  EXPECT_EQ(lstrcmpW(HCY_TEXT("a"), nullptr), 1);
}

TEST(WideString, WcsicmpRefusesNull) {
  EXPECT_EQ(_wcsicmp(nullptr, HCY_TEXT("a")), 0x7FFFFFFF);
  EXPECT_EQ(_wcsicmp(HCY_TEXT("a"), nullptr), 0x7FFFFFFF);
}

}  // namespace
