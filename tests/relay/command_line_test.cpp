// The UI program's command line: its exact shape, how the platform splits it, and that it
// is never cut.
#include "common/heap_block.h"
#include "platform/platform_cxx.h"
#include "relay/ui_launcher.h"
#include "tests/relay/relay_fixture.h"

namespace hcy::test {
namespace {

const char16_t kPipe[] = u"\\\\.\\pipe\\WJXMonUI-20261222101112123";
const char16_t kReady[] = u"Global\\WJXMonUI_Ready-20261222101112124";
const char16_t kCancel[] = u"Global\\WJXMonUI_Cancel-20261222101112125";
const char16_t kDataFolder[] = u"C:\\ProgramData\\Corvantis\\Halcyra";

// The command line as text, or nothing with the error when it was refused.
struct Formatted {
  bool made = false;
  std::u16string text;
  DWORD error = 0;
};

Formatted Format(const char16_t* dataFolder, DWORD jobId) {
  Formatted result;
  SetLastError(0);
  LPWSTR line = FormatUICommandLine(kPipe, kReady, kCancel, dataFolder, jobId);
  result.error = GetLastError();
  if (line != nullptr) {
    result.made = true;
    result.text = line;
    FreeBlock(line);
  }
  return result;
}

// The arguments CommandLineToArgvW gives for `line`.
std::vector<std::u16string> Split(const std::u16string& line) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::u16string> out;
  if (arguments == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(arguments[i]);
  LocalFree(arguments);
  return out;
}

TEST(CommandLineTest, HasTheExactShape) {
  Formatted line = Format(kDataFolder, 42);
  ASSERT_TRUE(line.made);
  EXPECT_EQ(Narrow(line.text),
            " \\\\.\\pipe\\WJXMonUI-20261222101112123 Global\\WJXMonUI_Ready-20261222101112124 "
            "Global\\WJXMonUI_Cancel-20261222101112125 \"C:\\ProgramData\\Corvantis\\Halcyra\" 42");
}

TEST(CommandLineTest, SplitsIntoAnEmptyFirstArgumentAndTheFiveFields) {
  struct Case {
    const char16_t* dataFolder;
    DWORD jobId;
    const char* lastField;
  } cases[] = {
      {kDataFolder, 0, "0"},
      {kDataFolder, 4294967295u, "4294967295"},
      {u"", 7, "7"},  // a folder that could not be found arrives as an empty argument
      {u"C:\\Data With Blanks\\Halcyra", 42, "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.dataFolder) + " / " + c.lastField);
    Formatted line = Format(c.dataFolder, c.jobId);
    ASSERT_TRUE(line.made);
    std::vector<std::u16string> expected = {u"", kPipe, kReady, kCancel, c.dataFolder, Wide(c.lastField)};
    EXPECT_EQ(Split(line.text), expected);
  }
}

TEST(CommandLineTest, AnEmptyDataFolderIsAnEmptyPairOfQuotes) {
  Formatted line = Format(u"", 9);
  ASSERT_TRUE(line.made);
  EXPECT_EQ(Narrow(line.text.substr(line.text.size() - 5)), " \"\" 9");
}

TEST(CommandLineTest, IsSizedToFitUpToThePlatformLimitAndRefusedBeyondIt) {
  // Blanks, quotes and terminator (8), the job id 42 (2) and the three names (114):
  // a folder of 32643 characters makes exactly 32767 characters with the terminator.
  const size_t kFittingFolder = UI_COMMAND_LINE_MAX_CHARS - 8 - 2 - 35 - 39 - 40;
  std::u16string folder(kFittingFolder, u'd');

  Formatted fits = Format(folder.c_str(), 42);
  ASSERT_TRUE(fits.made);
  EXPECT_EQ(fits.text.size(), static_cast<size_t>(UI_COMMAND_LINE_MAX_CHARS - 1));
  std::vector<std::u16string> arguments = Split(fits.text);
  ASSERT_EQ(arguments.size(), 6u);
  EXPECT_EQ(arguments[4], folder);
  EXPECT_EQ(arguments[5], u"42");

  folder.push_back(u'd');
  Formatted tooLong = Format(folder.c_str(), 42);
  EXPECT_FALSE(tooLong.made);
  EXPECT_EQ(tooLong.error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(CommandLineTest, ANullFieldIsRefused) {
  Formatted line = Format(nullptr, 1);
  EXPECT_FALSE(line.made);
  EXPECT_EQ(line.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace hcy::test
