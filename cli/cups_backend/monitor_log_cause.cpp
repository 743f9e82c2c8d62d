/*
 * Finds the line in the monitor's daily logs that explains a failed job. MarkMonitorLog notes the
 * log folder, the day's file name and its size before the job starts; MonitorLogCause later reads
 * from that point through any newer files. The first line that FailedWith accepts is the answer.
 * The mark must be taken before the job can write, or its first lines are missed.
 */
#include "cli/cups_backend/monitor_log_cause.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cli/data_folder.h"

namespace hcy::cups {
namespace {

namespace fs = std::filesystem;

constexpr char kLogPrefix[] = "zolCL_";
constexpr char kLogSuffix[] = ".log";

std::string TodaysLogName() {
  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char name[32];
  strftime(name, sizeof name, "zolCL_%Y%m%d.log", &local);
  return name;
}

// Whether `line` ("<time>,<total>,<step>,<tag>,<result>,<detail>") failed with `code`.
bool FailedWith(const std::string& line, const std::string& code) {
  // In "t,1,2,Open,FALSE,ErrorCode:5" the fourth comma starts the result and the fifth the detail.
  // Counting stops there, so commas inside the detail do no harm. Lines with fewer fields are no
  // match.
  size_t field = 0;
  size_t resultStart = std::string::npos;
  size_t detailStart = std::string::npos;
  for (size_t i = 0; i < line.size() && field < 5; ++i) {
    if (line[i] != ',') continue;
    ++field;
    if (field == 4) resultStart = i + 1;
    if (field == 5) detailStart = i + 1;
  }
  if (detailStart == std::string::npos) return false;
  if (line.compare(resultStart, detailStart - 1 - resultStart, "FALSE") != 0) return false;
  const std::string needle = "ErrorCode:" + code;
  for (size_t at = line.find(needle, detailStart); at != std::string::npos; at = line.find(needle, at + 1)) {
    size_t end = at + needle.size();
    // The code must end here: 5 must not match "ErrorCode:53". The search then goes on, as the
    // same line may carry the right code further along.
    if (end == line.size() || !isdigit(static_cast<unsigned char>(line[end]))) return true;
  }
  return false;
}

}  // namespace

MonitorLogMark MarkMonitorLog() {
  MonitorLogMark mark;
  try {
    mark.folder = cli::HostPathOf(cli::DataFolderWindowsPath());
  } catch (const std::exception&) {
    return mark;
  }
  mark.file = TodaysLogName();
  std::error_code error;
  uintmax_t size = fs::file_size(mark.folder + "/" + mark.file, error);
  // No log yet today counts as size 0, so a file the job itself creates is read from its start.
  mark.size = error ? 0 : size;
  return mark;
}

std::optional<std::string> MonitorLogCause(const MonitorLogMark& mark, DWORD code) {
  if (mark.folder.empty()) return std::nullopt;
  // The job's lines: the rest of the log of the day it started, then any later day's.
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(mark.folder, error)) {
    std::string name = entry.path().filename().string();
    // The date in the name has a fixed width, so comparing names compares days: zolCL_20260102.log
    // passes a mark of zolCL_20260101.log, and earlier days drop out.
    if (name.rfind(kLogPrefix, 0) == 0 && name.size() > strlen(kLogSuffix) &&
        name.compare(name.size() - strlen(kLogSuffix), std::string::npos, kLogSuffix) == 0 && name >= mark.file) {
      files.push_back(name);
    }
  }
  // Directory order is unspecified, and the first match must be the earliest.
  std::sort(files.begin(), files.end());
  const std::string codeText = std::to_string(code);
  for (const std::string& name : files) {
    std::ifstream in(mark.folder + "/" + name, std::ios::binary);
    // The size applies only to the marked file; later days are read whole.
    if (name == mark.file) in.seekg(static_cast<std::streamoff>(mark.size));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (FailedWith(line, codeText)) return line;
    }
  }
  return std::nullopt;
}

}  // namespace hcy::cups
