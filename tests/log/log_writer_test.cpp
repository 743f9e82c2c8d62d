// The log line: its fields, its encoding and its limits.
#include "log/log_writer.h"

#include <cstdio>
#include <string>

#include "log/error_detail.h"
#include "platform/platform_cxx.h"
#include "tests/log/log_fixture.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

const char kStamp[] = "2021-06-10 09:15:30";
const char kZeroTimes[] = ",  0.000000,000.000000,";

class LogWriterTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    PrepareLogPath();
    // Restart the process-wide timer, then start from an empty file.
    WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
    std::remove(Today().c_str());
  }
  std::string Today() const { return LogFileOf(2021, 6, 10); }
};

TEST_F(LogWriterTest, ResetLineShowsZeroTimesAfterTheStamp) {
  Advance(5000);
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  EXPECT_EQ(ReadBytes(Today()), "2021-06-10 09:15:35,  0.000000,000.000000,Qv3StartDocPort,Start,\r\n");
}

TEST_F(LogWriterTest, TotalSinceResetAndStepSincePreviousLine) {
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  Advance(10750);
  WriteLog(FALSE, u"", u"", u"first");
  Advance(1500);
  WriteLog(FALSE, u"TRUE", u"", u"Qv3EndDocPort : PipeSendEnd");
  std::vector<std::string> lines = Lines(Today());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "2021-06-10 09:15:40, 10.750000,010.750000,first,,");
  EXPECT_EQ(lines[2], "2021-06-10 09:15:42, 12.250000,001.500000,Qv3EndDocPort : PipeSendEnd,TRUE,");
}

TEST_F(LogWriterTest, TextFieldsAreWrittenAsGiven) {
  struct Case {
    const char* name;
    const char16_t* result;
    const char16_t* detail;
    const char16_t* tag;
    const char* expected;  // the line after the stamp and the two times, line end included
  };
  const Case cases[] = {
      {"empty result and detail", u"", u"", u"Qv3WritePort", "Qv3WritePort,,\r\n"},
      {"null texts count as empty", nullptr, nullptr, nullptr, ",,\r\n"},
      {"commas inside the detail", u"TRUE", u"Report, final, v2.doc", u"Qv3StartDocPort : GetJob",
       "Qv3StartDocPort : GetJob,TRUE,Report, final, v2.doc\r\n"},
      {"full-width colon kept", u"FALSE", u"ErrorCode:2 Path\uFF1AD:\\Apps", u"InvokeUI : LoadRegAppPath",
       "InvokeUI : LoadRegAppPath,FALSE,ErrorCode:2 Path\xEF\xBC\x9A" "D:\\Apps\r\n"},
      {"multibyte detail converted", u"TRUE", u"\u00DCbersicht \u6587\u66F8 \U0001F5A8", u"tag",
       "tag,TRUE,\xC3\x9C" "bersicht \xE6\x96\x87\xE6\x9B\xB8 \xF0\x9F\x96\xA8\r\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    WriteLog(FALSE, c.result, c.detail, c.tag);
    expected += std::string(kStamp) + kZeroTimes + c.expected;
    EXPECT_EQ(ReadBytes(Today()), expected) << c.name;
  }
}

TEST_F(LogWriterTest, LongLineIsCutTo1023CharactersWithoutLineEnd) {
  std::u16string detail(1100, u'x');
  WriteLog(FALSE, u"TRUE", detail.c_str(), u"tag");
  WriteLog(FALSE, u"next", u"", u"tag");
  std::string head = std::string(kStamp) + kZeroTimes + "tag,TRUE,";
  std::string first = head + std::string(1023 - head.size(), 'x');
  std::string second = std::string(kStamp) + kZeroTimes + "tag,next,\r\n";
  EXPECT_EQ(ReadBytes(Today()), first + second);
}

TEST_F(LogWriterTest, ConvertedLineBeyond1024BytesIsCutAtACharacterBoundary) {
  struct Case {
    const char* name;
    std::u16string character;
    size_t bytesPerCharacter;
  };
  const Case cases[] = {
      {"three-byte characters", u"\u6587", 3},
      {"surrogate pairs", u"\U0001F5A8", 4},
  };
  for (const Case& c : cases) {
    std::string path = Today();
    std::remove(path.c_str());
    std::u16string detail;
    while (detail.size() < 600) detail += c.character;
    WriteLog(FALSE, u"TRUE", detail.c_str(), u"tag");

    std::string full = std::string(kStamp) + kZeroTimes + "tag,TRUE," + Narrow(detail) + "\r\n";
    std::string written = ReadBytes(path);
    ASSERT_LE(written.size(), 1024u) << c.name;
    EXPECT_GT(written.size(), 1024u - c.bytesPerCharacter) << c.name;
    EXPECT_EQ(full.compare(0, written.size(), written), 0) << c.name;
    EXPECT_NE(static_cast<unsigned char>(full[written.size()]) & 0xC0, 0x80) << c.name << ": cut inside a character";
  }
}

TEST_F(LogWriterTest, CounterFrequencyZeroShowsZeroTimes) {
  SetLogCounterFrequency(0);
  WriteLog(TRUE, u"Start", u"", u"a");
  Advance(3000);
  WriteLog(FALSE, u"", u"", u"b");
  std::vector<std::string> lines = Lines(Today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "2021-06-10 09:15:33,  0.000000,000.000000,b,,");
}

TEST_F(LogWriterTest, CallerLastErrorSurvivesLogging) {
  SetLastError(ERROR_NO_TOKEN);
  WriteLog(FALSE, u"FALSE", u"ErrorCode:1008", u"InvokeUI : OpenThreadToken");
  EXPECT_LAST_ERROR(ERROR_NO_TOKEN);
  EXPECT_EQ(Lines(Today()).size(), 1u);
}

TEST_F(LogWriterTest, FailedStepLineCarriesTheLastErrorInSignedDecimal) {
  struct Case {
    DWORD error;
    const char* detail;
  };
  const Case cases[] = {
      {0, "ErrorCode:0"},
      {ERROR_NO_DATA, "ErrorCode:232"},
      {0x7FFFFFFF, "ErrorCode:2147483647"},
      {0x80000000, "ErrorCode:-2147483648"},  // the widest detail
      {0xFFFFFFFF, "ErrorCode:-1"},
  };
  std::string expected;
  for (const Case& c : cases) {
    SetLastError(c.error);
    LogStepFailure(u"Qv3WritePort : NamedPipeSendData");
    EXPECT_LAST_ERROR(c.error) << c.detail;
    expected += std::string(kStamp) + kZeroTimes + "Qv3WritePort : NamedPipeSendData,FALSE," + c.detail + "\r\n";
  }
  EXPECT_EQ(ReadBytes(Today()), expected);
}

}  // namespace
}  // namespace hcy::test
