#include "common/bounded_format.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

namespace {

// Formats through the va_list forms into a roomy buffer; the text must fit.
std::u16string Wide(LPCWSTR format, ...) {
  WCHAR buffer[256];
  va_list args;
  va_start(args, format);
  HRESULT result = BoundedFormatV(buffer, 256, format, args);
  va_end(args);
  EXPECT_EQ(result, S_OK);
  return buffer;
}

std::string Narrow(LPCSTR format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  HRESULT result = BoundedFormatNarrowV(buffer, 256, format, args);
  va_end(args);
  EXPECT_EQ(result, S_OK);
  return buffer;
}

TEST(BoundedFormat, ConversionsTheSystemUses) {
  EXPECT_EQ(Wide(u"%d", -42), u"-42");
  EXPECT_EQ(Wide(u"%d", INT32_MIN), u"-2147483648");
  EXPECT_EQ(Wide(u"%02d", 7), u"07");
  EXPECT_EQ(Wide(u"%02d", 123), u"123");
  EXPECT_EQ(Wide(u"%03d", 5), u"005");
  EXPECT_EQ(Wide(u"%4d", 42), u"  42");
  EXPECT_EQ(Wide(u"%4d", -42), u" -42");
  EXPECT_EQ(Wide(u"%u", 4294967295u), u"4294967295");
  EXPECT_EQ(Wide(u"%s|%ws", u"wide", u"also wide"), u"wide|also wide");
  EXPECT_EQ(Wide(u"%10.6f", 1.5), u"  1.500000");
  EXPECT_EQ(Wide(u"%10.6f", 12345.0000004), u"12345.000000");  // wider than the field
  EXPECT_EQ(Wide(u"%010.6f", 1.5), u"001.500000");
  EXPECT_EQ(Wide(u"%010.6f", -1.5), u"-01.500000");
  EXPECT_EQ(Narrow("%d", -7), "-7");
  EXPECT_EQ(Wide(u"%04d/%02d/%02d %02d:%02d:%02d", 2026, 12, 22, 9, 5, 0), u"2026/12/22 09:05:00");
}

TEST(BoundedFormat, LiteralTextPassesUnchanged) {
  EXPECT_EQ(Wide(u"ErrorCode:%d Path\uFF1A%s", 5, u"C:\\x"), u"ErrorCode:5 Path\uFF1AC:\\x");
  EXPECT_EQ(Wide(u"100%% \U0001F5A8"), u"100% \U0001F5A8");
  EXPECT_EQ(Narrow("Param\xEF\xBC\x9A%d", 1),
            "Param\xEF\xBC\x9A"
            "1");
}

TEST(BoundedFormat, IntegerFlagsWidthAndPrecision) {
  EXPECT_EQ(Wide(u"[%-5d]", 42), u"[42   ]");
  EXPECT_EQ(Wide(u"[%-05d]", 42), u"[42   ]");  // - overrides 0
  EXPECT_EQ(Wide(u"%+d %+d", 3, -3), u"+3 -3");
  EXPECT_EQ(Wide(u"% d|% d", 3, -3), u" 3|-3");
  EXPECT_EQ(Wide(u"%+05d", 3), u"+0003");
  EXPECT_EQ(Wide(u"%5.3d|%05.3d", 7, 7), u"  007|  007");  // precision disables 0 padding
  EXPECT_EQ(Wide(u"[%.0d][%.0x]", 0, 0), u"[][]");
  EXPECT_EQ(Wide(u"%*d|%*d|%.*d|%.*d", 4, 1, -4, 2, 3, 7, -1, 7), u"   1|2   |007|7");
  EXPECT_EQ(Wide(u"%x %X %#x %#X %#x", 0xBEEFu, 0xBEEFu, 255u, 255u, 0u), u"beef BEEF 0xff 0XFF 0");
  EXPECT_EQ(Wide(u"%#08x", 255u), u"0x0000ff");
  EXPECT_EQ(Wide(u"%o %#o %#o %#.3o", 8u, 8u, 0u, 8u), u"10 010 0 010");
  EXPECT_EQ(Wide(u"%i %+u", -5, 5u), u"-5 5");
}

TEST(BoundedFormat, LengthModifiers) {
  EXPECT_EQ(Wide(u"%hhd %hhu %hd %hu", 257, 511, 65537, 65536 + 9), u"1 255 1 9");
  // `l` is 32 bits, as in the Win32 build; 64-bit values take ll or I64.
  EXPECT_EQ(Wide(u"%ld %lu %lx", static_cast<LONG>(-2), static_cast<DWORD>(0xFFFFFFFF),
                 static_cast<DWORD>(0xABCD)),
            u"-2 4294967295 abcd");
  EXPECT_EQ(Wide(u"%lld %llu", INT64_MIN, UINT64_MAX),
            u"-9223372036854775808 18446744073709551615");
  EXPECT_EQ(Wide(u"%I64d %I64X %I32u", static_cast<LONGLONG>(-1),
                 static_cast<ULONGLONG>(0x123456789ABCDEF0), 7u),
            u"-1 123456789ABCDEF0 7");
  EXPECT_EQ(Wide(u"%zu %Iu %zd", SIZE_MAX, static_cast<size_t>(3), static_cast<ptrdiff_t>(-4)),
            sizeof(size_t) == 4 ? u"4294967295 3 -4" : u"18446744073709551615 3 -4");
  EXPECT_EQ(Wide(u"%jd %td", static_cast<intmax_t>(-9), static_cast<ptrdiff_t>(9)), u"-9 9");
}

TEST(BoundedFormat, WideFormatCharactersAndStrings) {
  EXPECT_EQ(Wide(u"%c%c%lc%wc", u'A', u'\uFF1A', u'B', u'C'), u"A\uFF1ABC");
  EXPECT_EQ(Wide(u"%C%hc", 'n', 'm'), u"nm");  // narrow characters
  EXPECT_EQ(Wide(u"[%3c][%-3c]", u'x', u'y'), u"[  x][y  ]");
  // %S and %hs take a narrow (UTF-8) string in a wide format.
  EXPECT_EQ(Wide(u"%S|%hs", "narrow", "caf\xC3\xA9"), u"narrow|caf\u00E9");
  EXPECT_EQ(Wide(u"%S", "\xF0\x9F\x96\xA8"), u"\U0001F5A8");
  EXPECT_EQ(Wide(u"%S", "a\xFFz\xE2\x82"), u"a\uFFFDz\uFFFD\uFFFD");  // malformed UTF-8
  EXPECT_EQ(Wide(u"%ls", u"wide"), u"wide");
  EXPECT_EQ(Wide(u"[%6s][%-6s][%.3s][%6.2s]", u"ab", u"ab", u"abcdef", u"abc"),
            u"[    ab][ab    ][abc][    ab]");
  EXPECT_EQ(
      Wide(u"%s|%S|%ws|%.3s", static_cast<LPCWSTR>(nullptr), static_cast<const char*>(nullptr),
           static_cast<LPCWSTR>(nullptr), static_cast<LPCWSTR>(nullptr)),
      u"(null)|(null)|(null)|(nu");
}

TEST(BoundedFormat, PrecisionBoundsAnUnterminatedString) {
  const WCHAR letters[3] = {u'x', u'y', u'z'};  // no terminator
  EXPECT_EQ(Wide(u"%.3s", letters), u"xyz");
}

TEST(BoundedFormatNarrow, NarrowFormatCharactersAndStrings) {
  EXPECT_EQ(Narrow("%s|%hs|%c", "abc", "def", 'g'), "abc|def|g");
  // %S, %ls and %ws take a wide string in a narrow format; it becomes UTF-8.
  EXPECT_EQ(Narrow("%S|%ls|%ws", u"caf\u00E9", u"\uFF1A", u"\U0001F5A8"),
            "caf\xC3\xA9|\xEF\xBC\x9A|\xF0\x9F\x96\xA8");
  EXPECT_EQ(Narrow("%C%lc", u'\u00E9', u'x'), "\xC3\xA9x");
  EXPECT_EQ(Narrow("%S", u"\xD800z"), "\xEF\xBF\xBDz");  // lone surrogate
  // A precision never splits a character: 1 byte has no room for a 2-byte one.
  EXPECT_EQ(Narrow("[%.1S][%.2S]", u"\u00E9", u"\u00E9"), "[][\xC3\xA9]");
  EXPECT_EQ(Narrow("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Narrow("%5.1f|%-6u|%X", 2.25, 12u, 0xABu), "  2.2|12    |AB");
}

TEST(BoundedFormat, FloatingConversions) {
  EXPECT_EQ(Wide(u"%f %.2f %.0f %#.0f", 1.0 / 3, 2.675, 2.5, 3.0), u"0.333333 2.67 2 3.");
  EXPECT_EQ(Wide(u"%e %E %.2e", 12345.678, 0.00012, 0.0), u"1.234568e+04 1.200000E-04 0.00e+00");
  EXPECT_EQ(Wide(u"%g %g %G %#g", 0.0001, 1e-10, 1e20, 1.5), u"0.0001 1e-10 1E+20 1.50000");
  EXPECT_EQ(Wide(u"%+.1f % .1f %+.1f", 2.0, 2.0, -0.0), u"+2.0  2.0 -0.0");
  EXPECT_EQ(Wide(u"%f %F %08.2f %-6f|", INFINITY, INFINITY, -INFINITY, NAN),
            u"inf INF     -inf nan   |");
  EXPECT_EQ(Wide(u"%Lf", 1.25L), u"1.250000");
  EXPECT_EQ(Wide(u"%.*f", 3, 1.0), u"1.000");
}

TEST(BoundedFormat, PointersAsUpperCaseHexadecimal) {
  std::u16string expected(2 * sizeof(void*) - 4, u'0');
  expected += u"BEEF";
  EXPECT_EQ(Wide(u"%p", reinterpret_cast<void*>(0xBEEF)), expected);
}

struct CutCase {
  size_t capacity;
  const char* text;  // formatted through %s / %S
  HRESULT result;
  const char* stored;
};

const CutCase kCutCases[] = {
    {6, "abcde", S_OK, "abcde"},  // exactly capacity - 1 is complete
    {6, "abcdef", STRSAFE_E_INSUFFICIENT_BUFFER, "abcde"},
    {6, "abcdefghijkl", STRSAFE_E_INSUFFICIENT_BUFFER, "abcde"},
    {1, "", S_OK, ""},
    {1, "a", STRSAFE_E_INSUFFICIENT_BUFFER, ""},
};

TEST(BoundedFormat, CutKeepsTheFirstCapacityMinusOneCharacters) {
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", text " << c.text);
    WCHAR wide[16];
    char narrow[16];
    for (int i = 0; i < 16; ++i) wide[i] = u'#', narrow[i] = '#';
    EXPECT_EQ(BoundedFormat(wide, c.capacity, u"%S", c.text), c.result);
    EXPECT_EQ(BoundedFormatNarrow(narrow, c.capacity, "%s", c.text), c.result);
    std::u16string stored(c.stored, c.stored + strlen(c.stored));
    EXPECT_EQ(std::u16string(wide), stored);
    EXPECT_EQ(std::string(narrow), c.stored);
    EXPECT_EQ(wide[c.capacity - 1], 0);
    EXPECT_EQ(narrow[c.capacity - 1], 0);
    EXPECT_EQ(wide[c.capacity], u'#');
    EXPECT_EQ(narrow[c.capacity], '#');

    for (int i = 0; i < 16; ++i) wide[i] = u'#';
    EXPECT_EQ(BoundedFormatBytes(wide, c.capacity * 2 + 1, u"%S", c.text), c.result);
    EXPECT_EQ(std::u16string(wide), stored);
    EXPECT_EQ(wide[c.capacity], u'#');
  }
}

TEST(BoundedFormat, HugePaddingIsCutWithoutWritingPastTheCapacity) {
  WCHAR buffer[8];
  buffer[4] = u'#';
  EXPECT_EQ(BoundedFormat(buffer, 4, u"%2147483647d", 1), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"   ");
  EXPECT_EQ(buffer[4], u'#');
}

TEST(BoundedFormat, FaultyConversionCountsAsCut) {
  const LPCWSTR formats[] = {u"ab%", u"ab%q", u"ab%n", u"ab%.2000f", u"ab%hhs"};
  for (LPCWSTR format : formats) {
    SCOPED_TRACE(testing::Message() << "format " << std::u16string(format).size() << " long");
    WCHAR buffer[16];
    for (WCHAR& unit : buffer) unit = u'#';
    int unused = 0;
    EXPECT_EQ(BoundedFormat(buffer, 16, format, 1.0, &unused), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), u"ab");
    EXPECT_EQ(buffer[15], 0);
    EXPECT_EQ(unused, 0);
  }
}

// Precisions that no rendering can hold, up to the largest an int carries, are settled
// before anything is rendered: the call takes no memory for them (the C library's own
// rendering would take the precision's size, gigabytes) and ends as quickly as any other.
TEST(BoundedFormat, PrecisionsBeyondTheDigitsTakeNoMemory) {
  struct Case {
    const char* format;
    double value;
    HRESULT result;
    const char* stored;
  };
  const Case cases[] = {
      {"ab%.*e", 1.5, STRSAFE_E_INSUFFICIENT_BUFFER, "ab"},
      {"ab%.*f", 1.5, STRSAFE_E_INSUFFICIENT_BUFFER, "ab"},
      {"ab%#.*g", 1.5, STRSAFE_E_INSUFFICIENT_BUFFER, "ab"},
      {"ab%.*g", 1.5, S_OK, "ab1.5"},  // g drops the trailing zeros
      {"ab%.*G", 0.1, S_OK, "ab0.1000000000000000055511151231257827021181583404541015625"},  // every digit
      {"ab%.*f", -INFINITY, S_OK, "ab-inf"},
  };
  for (const Case& c : cases) {
    for (int precision : {1024, 1 << 20, INT_MAX}) {
      SCOPED_TRACE(testing::Message() << c.format << " with precision " << precision);
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      char narrow[128];
      WCHAR wide[128];
      EXPECT_EQ(BoundedFormatNarrow(narrow, 128, c.format, precision, c.value), c.result);
      std::u16string wideFormat(c.format, c.format + strlen(c.format));
      EXPECT_EQ(BoundedFormat(wide, 128, wideFormat.c_str(), precision, c.value), c.result);
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      EXPECT_EQ(std::string(narrow), c.stored);
      EXPECT_EQ(std::u16string(wide), std::u16string(c.stored, c.stored + strlen(c.stored)));
      EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
    }
  }
}

TEST(BoundedFormat, InvalidArgumentsWriteNothing) {
  const size_t badCapacities[] = {0, 0x80000000};
  for (size_t capacity : badCapacities) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity);
    WCHAR wide[4] = {u'#', u'#', u'#', u'#'};
    char narrow[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(BoundedFormat(wide, capacity, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(BoundedFormatBytes(wide, capacity * 2, u"%d", 1), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(BoundedFormatNarrow(narrow, capacity, "%d", 1), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(std::u16string(wide, 4), u"####");
    EXPECT_EQ(std::string(narrow, 4), "####");
  }
  WCHAR wide[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(BoundedFormatBytes(wide, 1, u"x"), STRSAFE_E_INVALID_PARAMETER);  // 0 characters
  EXPECT_EQ(BoundedFormat(wide, 4, nullptr), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(BoundedFormat(nullptr, 4, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(std::u16string(wide, 4), u"####");
}

}  // namespace
