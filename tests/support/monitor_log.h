// The monitor's log as the tests read it back. Each line is
// "<time>,<total>,<step>,<tag>,<result>,<detail>" ended by "\r\n"; the detail may hold
// commas of its own, so a line splits at its first five commas only. Plain C++ only: the
// Windows harness under Wine reads the log with it too.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace hcy::test {

// One line of the log. A line with fewer than five commas is not whole: its fields stay
// empty and `raw` holds it.
struct MonitorLogLine {
  std::string raw;  // the whole line without its line end
  std::string time, total, step, tag, result, detail;
  bool whole = false;       // five commas, so six fields
  bool wellFormed = false;  // whole, with a "YYYY-MM-DD hh:mm:ss" time, %10.6f total and %010.6f step
};

MonitorLogLine ParseMonitorLogLine(const std::string& raw);

// The lines of `text` split at "\r\n"; a last line without its line end is kept.
std::vector<MonitorLogLine> ParseMonitorLog(const std::string& text);

// What the relay's checks compare of a line.
struct LogLine {
  std::string tag;
  std::string result;
  std::string detail;
  bool operator==(const LogLine& other) const = default;
};
void PrintTo(const LogLine& line, std::ostream* out);

// The relay's lines of `text`: the retention sweep's lines (tag DeleteLogFileName...) are
// left out; a line that is not whole is kept as a tag of its whole text, so that a
// comparison shows it.
std::vector<LogLine> RelayLogLines(const std::string& text);

}  // namespace hcy::test
