// The tools' UTF-8 <-> UTF-16 pair (hcy::Wide, hcy::Narrow), on every platform the tools
// build for: the whole text is converted, ill-formed input gives U+FFFD, and the thread's
// last error is the caller's still.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform_cxx.h"
#include "tests/support/last_error.h"

namespace {

using hcy::Narrow;
using hcy::Wide;
using hcy::WideString;

TEST(ToolText, ConvertsTheWholeTextEmbeddedNulsIncluded) {
  const std::string utf8("a\0b\xE2\x82\xAC", 6);
  const WCHAR units[] = {WCHAR('a'), WCHAR(0), WCHAR('b'), WCHAR(0x20AC)};
  const WideString wide(units, 4);
  EXPECT_EQ(Wide(utf8), wide);
  EXPECT_EQ(Narrow(wide), utf8);
  EXPECT_EQ(Wide(""), WideString());
  EXPECT_EQ(Narrow(WideString()), std::string());
}

TEST(ToolText, ReplacesIllFormedInputAndKeepsTheLastError) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  const WCHAR replaced[] = {WCHAR('a'), WCHAR(0xFFFD), WCHAR('b'), 0};
  EXPECT_EQ(Wide("a\xC3" "b"), WideString(replaced));
  const WCHAR lone[] = {WCHAR('a'), WCHAR(0xD800), WCHAR('b'), 0};
  EXPECT_EQ(Narrow(lone), "a\xEF\xBF\xBD" "b");
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

}  // namespace
