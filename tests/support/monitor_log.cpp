#include "tests/support/monitor_log.h"

namespace hcy::test {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD hh:mm:ss"
bool IsTimeStamp(const std::string& text) {
  const char shape[] = "dddd-dd-dd dd:dd:dd";
  if (text.size() != sizeof shape - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (shape[i] == 'd' ? !IsDigit(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

// A figure of six decimals in 10 columns: `zeroFilled` for %010.6f, else %10.6f.
bool IsSeconds(const std::string& text, bool zeroFilled) {
  if (text.size() != 10 || text[3] != '.') return false;
  bool digitsBegun = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 3) continue;
    if (text[i] == ' ' && !zeroFilled && !digitsBegun && i < 2) continue;
    if (!IsDigit(text[i])) return false;
    digitsBegun = true;
  }
  return true;
}

}  // namespace

MonitorLogLine ParseMonitorLogLine(const std::string& raw) {
  MonitorLogLine line;
  line.raw = raw;
  std::string fields[5];
  size_t start = 0;
  for (std::string& field : fields) {
    size_t comma = raw.find(',', start);
    if (comma == std::string::npos) return line;
    field = raw.substr(start, comma - start);
    start = comma + 1;
  }
  line.time = fields[0];
  line.total = fields[1];
  line.step = fields[2];
  line.tag = fields[3];
  line.result = fields[4];
  line.detail = raw.substr(start);
  line.whole = true;
  line.wellFormed = IsTimeStamp(line.time) && IsSeconds(line.total, false) && IsSeconds(line.step, true);
  return line;
}

std::vector<MonitorLogLine> ParseMonitorLog(const std::string& text) {
  std::vector<MonitorLogLine> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(ParseMonitorLogLine(text.substr(start, end - start)));
    start = end + 2;
  }
  return lines;
}

void PrintTo(const LogLine& line, std::ostream* out) {
  *out << "{" << line.tag << " | " << line.result << " | " << line.detail << "}";
}

std::vector<LogLine> RelayLogLines(const std::string& text) {
  std::vector<LogLine> lines;
  for (const MonitorLogLine& line : ParseMonitorLog(text)) {
    if (!line.whole) {
      lines.push_back({line.raw, "", ""});
    } else if (line.tag.rfind("DeleteLogFileName", 0) != 0) {
      lines.push_back({line.tag, line.result, line.detail});
    }
  }
  return lines;
}

}  // namespace hcy::test
