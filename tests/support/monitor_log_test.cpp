// The monitor's log as the suites read it back.
#include <gtest/gtest.h>

#include "tests/support/monitor_log.h"

namespace hcy::test {
namespace {

TEST(MonitorLogReader, ALineSplitsAtItsFirstFiveCommas) {
  MonitorLogLine line =
      ParseMonitorLogLine("2021-06-10 09:30:00,  1.250000,000.125000,Qv3WritePort,FALSE,ErrorCode:5, more, text");
  EXPECT_TRUE(line.whole);
  EXPECT_TRUE(line.wellFormed);
  EXPECT_EQ(line.time, "2021-06-10 09:30:00");
  EXPECT_EQ(line.total, "  1.250000");
  EXPECT_EQ(line.step, "000.125000");
  EXPECT_EQ(line.tag, "Qv3WritePort");
  EXPECT_EQ(line.result, "FALSE");
  EXPECT_EQ(line.detail, "ErrorCode:5, more, text");
}

TEST(MonitorLogReader, ShapesOtherThanTheWritersAreNotWellFormed) {
  const char* lines[] = {
      "2021-06-10 09:30:00,1.250000,000.125000,tag,,",        // total not in 10 columns
      "2021-06-10 09:30:00,  1.250000,  0.125000,tag,,",      // step not zero-filled
      "2021-06-10T09:30:00,  1.250000,000.125000,tag,,",      // time shape
  };
  for (const char* text : lines) {
    SCOPED_TRACE(text);
    MonitorLogLine line = ParseMonitorLogLine(text);
    EXPECT_TRUE(line.whole);
    EXPECT_FALSE(line.wellFormed);
  }
  MonitorLogLine cut = ParseMonitorLogLine("2021-06-10 09:30:00,  1.250000,000.125000,tag");
  EXPECT_FALSE(cut.whole);
  EXPECT_FALSE(cut.wellFormed);
  EXPECT_EQ(cut.tag, "");
  EXPECT_EQ(cut.raw, "2021-06-10 09:30:00,  1.250000,000.125000,tag");
}

TEST(MonitorLogReader, LinesEndAtCrLfAndAnUnendedLastLineIsKept) {
  std::vector<MonitorLogLine> lines = ParseMonitorLog("a,b,c,one,TRUE,\r\na,b,c,two,,x\ny\r\nlast");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].tag, "one");
  EXPECT_EQ(lines[1].detail, "x\ny");
  EXPECT_EQ(lines[2].raw, "last");
  EXPECT_TRUE(ParseMonitorLog("").empty());
}

TEST(MonitorLogReader, RelayLinesLeaveOutTheSweepAndShowACutLineWhole) {
  std::string text =
      "t,a,b,DeleteLogFileName,***,C:\\old.log\r\n"
      "t,a,b,DeleteLogFileName:FindFirstFile,FALSE,\r\n"
      "t,a,b,Qv3StartDocPort,Start,\r\n"
      "cut line\r\n";
  EXPECT_EQ(RelayLogLines(text), (std::vector<LogLine>{{"Qv3StartDocPort", "Start", ""}, {"cut line", "", ""}}));
}

}  // namespace
}  // namespace hcy::test
