#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/last_error.h"
#include "tests/support/wide_text.h"
#include "tests/support/wine.h"

namespace {

using hcy::test::Narrow;
using hcy::test::WideString;

std::vector<WideString> Split(const WideString& line) {
  int argc = -1;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<WideString> arguments;
  if (!argv) return arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  EXPECT_EQ(LocalFree(argv), nullptr);
  return arguments;
}

struct SplitCase {
  const WCHAR* line;
  std::vector<WideString> expected;
};

TEST(CommandLineToArgv, SplitsByThePlatformRules) {
  const SplitCase cases[] = {
      // The monitor's command line for its UI program: no program name, so argument 0 is empty.
      {HCY_TEXT(" \\\\.\\pipe\\WJXMonUI-20261222101112123 Global\\WJXMonUI_Ready-20261222101112123 ")
       HCY_TEXT("Global\\WJXMonUI_Cancel-20261222101112123 \"C:\\ProgramData\\Corvantis\\Halcyra\" 42"),
       {HCY_TEXT(""), HCY_TEXT("\\\\.\\pipe\\WJXMonUI-20261222101112123"), HCY_TEXT("Global\\WJXMonUI_Ready-20261222101112123"),
        HCY_TEXT("Global\\WJXMonUI_Cancel-20261222101112123"), HCY_TEXT("C:\\ProgramData\\Corvantis\\Halcyra"), HCY_TEXT("42")}},
      // An empty data folder still gives an argument.
      {HCY_TEXT(" a b c \"\" 0"), {HCY_TEXT(""), HCY_TEXT("a"), HCY_TEXT("b"), HCY_TEXT("c"), HCY_TEXT(""), HCY_TEXT("0")}},
      // A folder ending in a backslash escapes the closing quote: the rest joins it.
      {HCY_TEXT(" a \"C:\\Data\\\" 42"), {HCY_TEXT(""), HCY_TEXT("a"), HCY_TEXT("C:\\Data\" 42")}},
      {HCY_TEXT(" "), {HCY_TEXT("")}},
      {HCY_TEXT("prog a\t b  "), {HCY_TEXT("prog"), HCY_TEXT("a"), HCY_TEXT("b")}},
      // The program: quotes group, backslashes are plain, even before a quote.
      {HCY_TEXT("\"C:\\Program Files\\x.exe\" y"), {HCY_TEXT("C:\\Program Files\\x.exe"), HCY_TEXT("y")}},
      {HCY_TEXT("C:\\dir\\ a"), {HCY_TEXT("C:\\dir\\"), HCY_TEXT("a")}},
      {HCY_TEXT("\"C:\\dir\\\" a"), {HCY_TEXT("C:\\dir\\"), HCY_TEXT("a")}},
      {HCY_TEXT("\"\" a"), {HCY_TEXT(""), HCY_TEXT("a")}},
      // Backslashes before a quote: 2n give n and a grouping quote, 2n+1 give n and a quote.
      {HCY_TEXT("p a\\\\\"b c\""), {HCY_TEXT("p"), HCY_TEXT("a\\b c")}},
      {HCY_TEXT("p a\\\\\\\"b"), {HCY_TEXT("p"), HCY_TEXT("a\\\"b")}},
      {HCY_TEXT("p a\\\\b c\\"), {HCY_TEXT("p"), HCY_TEXT("a\\\\b"), HCY_TEXT("c\\")}},
      // Two quotes inside quotes are one literal quote and end the quotes; an unclosed
      // quote runs to the end.
      {HCY_TEXT("p \"a\"\"b\" \"c d"), {HCY_TEXT("p"), HCY_TEXT("a\"b c"), HCY_TEXT("d")}},
      {HCY_TEXT("p \"a\"\" b\""), {HCY_TEXT("p"), HCY_TEXT("a\""), HCY_TEXT("b")}},
      {HCY_TEXT("p \"c d"), {HCY_TEXT("p"), HCY_TEXT("c d")}},
      {HCY_TEXT("p a\"b c\"d \"\""), {HCY_TEXT("p"), HCY_TEXT("ab cd"), HCY_TEXT("")}},
      {HCY_TEXT("p \"a b\"c d"), {HCY_TEXT("p"), HCY_TEXT("a bc"), HCY_TEXT("d")}},
      {HCY_TEXT("p \"\" \"\""), {HCY_TEXT("p"), HCY_TEXT(""), HCY_TEXT("")}},
      {HCY_TEXT("p a\""), {HCY_TEXT("p"), HCY_TEXT("a")}},
      {HCY_TEXT("p\ta\tb"), {HCY_TEXT("p"), HCY_TEXT("a"), HCY_TEXT("b")}},
      // A quoted program ends at its closing quote; what follows starts the next argument.
      {HCY_TEXT("\"p q\"r s"), {HCY_TEXT("p q"), HCY_TEXT("r"), HCY_TEXT("s")}},
      {HCY_TEXT("\"p q"), {HCY_TEXT("p q")}},
      {HCY_TEXT("p \\\\\\\\\"a b\""), {HCY_TEXT("p"), HCY_TEXT("\\\\a b")}},
  };
  for (const SplitCase& test : cases) {
    SCOPED_TRACE(Narrow(test.line));
    EXPECT_EQ(Split(test.line), test.expected);
  }
}

TEST(CommandLineToArgv, EmptyLineIsTheProgramItself) {
  std::vector<LPCWSTR> lines = {HCY_TEXT("")};
  // The layer takes a null line as an empty one (Windows does not document it); Wine 8
  // crashes on it.
  if (!hcy::test::RunningOnWine()) lines.push_back(nullptr);
  for (LPCWSTR line : lines) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line, &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 1);
    std::string program = Narrow(argv[0]);
    EXPECT_NE(program.find("process_tests"), std::string::npos) << program;
    LocalFree(argv);
  }
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(HCY_TEXT("a b"), nullptr), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

}  // namespace
