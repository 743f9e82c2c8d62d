#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"

namespace {

std::vector<std::u16string> Split(const std::u16string& line) {
  int argc = -1;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::u16string> arguments;
  if (!argv) return arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  EXPECT_EQ(LocalFree(argv), nullptr);
  return arguments;
}

struct SplitCase {
  const char16_t* line;
  std::vector<std::u16string> expected;
};

TEST(CommandLineToArgv, SplitsByThePlatformRules) {
  const SplitCase cases[] = {
      // The monitor's command line for its UI program: no program name, so argument 0 is empty.
      {u" \\\\.\\pipe\\WJXMonUI-20261222101112123 Global\\WJXMonUI_Ready-20261222101112123 "
       u"Global\\WJXMonUI_Cancel-20261222101112123 \"C:\\ProgramData\\Corvantis\\Halcyra\" 42",
       {u"", u"\\\\.\\pipe\\WJXMonUI-20261222101112123", u"Global\\WJXMonUI_Ready-20261222101112123",
        u"Global\\WJXMonUI_Cancel-20261222101112123", u"C:\\ProgramData\\Corvantis\\Halcyra", u"42"}},
      // An empty data folder still gives an argument.
      {u" a b c \"\" 0", {u"", u"a", u"b", u"c", u"", u"0"}},
      // A folder ending in a backslash escapes the closing quote: the rest joins it.
      {u" a \"C:\\Data\\\" 42", {u"", u"a", u"C:\\Data\" 42"}},
      {u" ", {u""}},
      {u"prog a\t b  ", {u"prog", u"a", u"b"}},
      // The program: quotes group, backslashes are plain, even before a quote.
      {u"\"C:\\Program Files\\x.exe\" y", {u"C:\\Program Files\\x.exe", u"y"}},
      {u"C:\\dir\\ a", {u"C:\\dir\\", u"a"}},
      {u"\"C:\\dir\\\" a", {u"C:\\dir\\", u"a"}},
      {u"\"\" a", {u"", u"a"}},
      // Backslashes before a quote: 2n give n and a grouping quote, 2n+1 give n and a quote.
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p a\\\\b c\\", {u"p", u"a\\\\b", u"c\\"}},
      // Two quotes inside quotes are one literal quote; an unclosed quote runs to the end.
      {u"p \"a\"\"b\" \"c d", {u"p", u"a\"b", u"c d"}},
      {u"p a\"b c\"d \"\"", {u"p", u"ab cd", u""}},
  };
  for (const SplitCase& test : cases) {
    SCOPED_TRACE(hcy::Narrow(test.line));
    EXPECT_EQ(Split(test.line), test.expected);
  }
}

TEST(CommandLineToArgv, EmptyLineIsTheProgramItself) {
  for (LPCWSTR line : {static_cast<LPCWSTR>(u""), static_cast<LPCWSTR>(nullptr)}) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line, &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, 1);
    std::string program = hcy::Narrow(argv[0]);
    EXPECT_NE(program.find("process_tests"), std::string::npos) << program;
    LocalFree(argv);
  }
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(u"a b", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// The process's own command line splits back into the arguments it was started with.
TEST(GetCommandLine, SplitsIntoThisProcessArguments) {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> started;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    started.push_back(hcy::Wide(bytes.substr(start, end - start)));
    start = end + 1;
  }
  LPWSTR line = GetCommandLineW();
  EXPECT_EQ(line, GetCommandLineW());
  EXPECT_EQ(Split(line), started);
}

}  // namespace
