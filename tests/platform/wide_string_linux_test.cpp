// The UTF-8 helpers of the Linux layer for tools.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform_cxx.h"
#include "tests/platform/printable.h"

namespace {

struct Utf8Case {
  const char* utf8;
  const char16_t* wide;
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << hcy::test::Printable(std::string_view(c.utf8)); }

class Utf8DecodeTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8DecodeTest, ReplacesEachIllFormedPartOnce) {
  EXPECT_EQ(hcy::Wide(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8DecodeTest,
    ::testing::Values(Utf8Case{"", u""}, Utf8Case{"C:\\ProgramData", u"C:\\ProgramData"},
                      Utf8Case{"Gr\xC3\xBC\xC3\x9F" "e", u"Grüße"}, Utf8Case{"\xE2\x82\xAC", u"€"},
                      Utf8Case{"\xF0\x9F\x98\x80", u"\U0001F600"}, Utf8Case{"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      Utf8Case{"a\xC3", u"a\uFFFD"},                      // truncated at the end
                      Utf8Case{"a\xE2\x82" "b", u"a\uFFFDb"},              // truncated, one part
                      Utf8Case{"\xC0\xAF", u"\uFFFD\uFFFD"},                // overlong
                      Utf8Case{"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},      // overlong, 3 bytes
                      Utf8Case{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},      // an encoded surrogate
                      Utf8Case{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
                      Utf8Case{"\x80x\xFF", u"\uFFFDx\uFFFD"}));           // stray bytes

TEST(Utf8, WideToUtf8EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(hcy::Narrow(u"Grüße €\U0001F600"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(hcy::Narrow(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  const char16_t highAtEnd[] = {u'a', 0xDBFF, 0};
  EXPECT_EQ(hcy::Narrow(highAtEnd), "a\xEF\xBF\xBD");
}

TEST(Utf8, OutputIsCutAtWholeCharactersAndTerminated) {
  WCHAR wide[4];
  EXPECT_EQ(PlatformUtf8ToWide("ab\xF0\x9F\x98\x80", wide, 4), 2u);  // the pair would not fit
  EXPECT_EQ(std::u16string(wide), u"ab");
  EXPECT_EQ(PlatformUtf8ToWide("abc", wide, 1), 0u);
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(PlatformUtf8ToWide(nullptr, wide, 4), 0u);
  EXPECT_EQ(wide[0], 0);

  char narrow[5];
  EXPECT_EQ(PlatformWideToUtf8(u"ab€", narrow, 5), 2u);  // "€" needs three bytes
  EXPECT_STREQ(narrow, "ab");
  char exact[6];
  EXPECT_EQ(PlatformWideToUtf8(u"ab€", exact, 6), 5u);
  EXPECT_STREQ(exact, "ab\xE2\x82\xAC");
}

}  // namespace
