// The UI program's five arguments.
#include <gtest/gtest.h>

#include <vector>

#include "ui/ui_arguments.h"

namespace hcy::test {
namespace {

using hcy::ui::ArgumentsVerdict;

const char16_t kPipe[] = u"\\\\.\\pipe\\WJXMonUI-20261222101112123";
const char16_t kReady[] = u"Global\\WJXMonUI_Ready-20261222101112123";
const char16_t kCancel[] = u"Global\\WJXMonUI_Cancel-20261222101112124";

ArgumentsVerdict Parse(std::vector<std::u16string> args, hcy::ui::UiArguments* parsed = nullptr) {
  std::vector<LPWSTR> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  hcy::ui::UiArguments ignored;
  std::string problem;
  ArgumentsVerdict verdict = hcy::ui::ParseUiArguments(static_cast<int>(argv.size()), argv.data(),
                                                      parsed ? parsed : &ignored, &problem);
  if (verdict == ArgumentsVerdict::Invalid) {
    EXPECT_FALSE(problem.empty());
  }
  return verdict;
}

TEST(UiArguments, TakesTheMonitorsCommandLine) {
  hcy::ui::UiArguments parsed;
  ASSERT_EQ(Parse({u"", kPipe, kReady, kCancel, u"C:\\ProgramData\\Corvantis\\Halcyra", u"42"}, &parsed),
            ArgumentsVerdict::Valid);
  EXPECT_EQ(parsed.pipeName, kPipe);
  EXPECT_EQ(parsed.readyName, kReady);
  EXPECT_EQ(parsed.cancelName, kCancel);
  EXPECT_EQ(parsed.dataFolder, u"C:\\ProgramData\\Corvantis\\Halcyra");
  EXPECT_EQ(parsed.jobId, 42u);
  EXPECT_EQ(parsed.stamp, u"20261222101112123");
}

TEST(UiArguments, Verdicts) {
  struct {
    const char* name;
    std::vector<std::u16string> args;
    ArgumentsVerdict verdict;
    DWORD jobId;
  } cases[] = {
      {"job id 0", {u"", kPipe, kReady, kCancel, u"", u"0"}, ArgumentsVerdict::Valid, 0},
      {"largest job id", {u"", kPipe, kReady, kCancel, u"", u"4294967295"}, ArgumentsVerdict::Valid, 4294967295u},
      {"run by hand with a program name", {u"zolMonitorUI.exe", kPipe, kReady, kCancel, u"D:\\x", u"7"},
       ArgumentsVerdict::Valid, 7},
      {"pipe prefix in another case", {u"", u"\\\\.\\PIPE\\X-12345678901234567", kReady, kCancel, u"", u"1"},
       ArgumentsVerdict::Valid, 1},
      {"help", {u"", u"--help"}, ArgumentsVerdict::Help, 0},
      {"short help", {u"zolMonitorUI.exe", u"-h"}, ArgumentsVerdict::Help, 0},
      {"no arguments", {u""}, ArgumentsVerdict::Invalid, 0},
      {"four arguments", {u"", kPipe, kReady, kCancel, u""}, ArgumentsVerdict::Invalid, 0},
      {"six arguments", {u"", kPipe, kReady, kCancel, u"", u"1", u"x"}, ArgumentsVerdict::Invalid, 0},
      {"job id beyond 32 bits", {u"", kPipe, kReady, kCancel, u"", u"4294967296"}, ArgumentsVerdict::Invalid, 0},
      {"negative job id", {u"", kPipe, kReady, kCancel, u"", u"-1"}, ArgumentsVerdict::Invalid, 0},
      {"empty job id", {u"", kPipe, kReady, kCancel, u"", u""}, ArgumentsVerdict::Invalid, 0},
      {"stamp of 16 digits", {u"", u"\\\\.\\pipe\\WJXMonUI-2026122210111212", kReady, kCancel, u"", u"1"},
       ArgumentsVerdict::Invalid, 0},
      {"stamp without hyphen", {u"", u"\\\\.\\pipe\\WJXMonUI20261222101112123", kReady, kCancel, u"", u"1"},
       ArgumentsVerdict::Invalid, 0},
      {"not a pipe path", {u"", u"C:\\WJXMonUI-20261222101112123", kReady, kCancel, u"", u"1"},
       ArgumentsVerdict::Invalid, 0},
      {"pipe name with a folder", {u"", u"\\\\.\\pipe\\a\\b-20261222101112123", kReady, kCancel, u"", u"1"},
       ArgumentsVerdict::Invalid, 0},
      {"empty Ready name", {u"", kPipe, u"", kCancel, u"", u"1"}, ArgumentsVerdict::Invalid, 0},
      {"Ready and Cancel the same", {u"", kPipe, kReady, kReady, u"", u"1"}, ArgumentsVerdict::Invalid, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hcy::ui::UiArguments parsed;
    EXPECT_EQ(Parse(c.args, &parsed), c.verdict);
    if (c.verdict == ArgumentsVerdict::Valid) {
      EXPECT_EQ(parsed.jobId, c.jobId);
    }
  }
}

}  // namespace
}  // namespace hcy::test
