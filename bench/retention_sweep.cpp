// The cost of one retention sweep over 1,000 "zolCL_" files, against the bare file work of
// the same sweep.
//
// The mix: one file per day for the last 1,000 days, as a product data folder holds it
// when its logs were kept for years before this monitor's first job (no sweep ran). The 20
// files of today and the 19 days before stay; the 980 older ones are deleted, and the sweep
// logs each of them. (Once swept, the folder never again holds more than the 20 files of
// the kept days, so a sweep at a later job start only lists and judges those.)
//
// The reference lists the same 1,000 files with FindFirstFileW/FindNextFileW and deletes
// the same 980 with DeleteFileW, telling them apart by a set of the kept names: the file
// work the sweep cannot avoid, without its dated-name judging and its log lines. A bare
// listing of the 1,000 files is timed as well. Before each timed run the 980 old files are
// made again; each figure is the median of its runs.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/monitor_parts.h"
#include "log/log_retention.h"
#include "log/log_writer.h"
#include "platform/platform_cxx.h"

namespace hcy::bench {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kFiles = 1000;
constexpr unsigned kRuns = 7;
constexpr unsigned kQuickRuns = 3;
constexpr unsigned kSampleLines = 500;
constexpr char kFolderInRoot[] = "drive_c/ProgramData/Corvantis/Halcyra";
constexpr char16_t kPattern[] = u"C:\\ProgramData\\Corvantis\\Halcyra\\zolCL_*.log";
constexpr char16_t kFolder[] = u"C:\\ProgramData\\Corvantis\\Halcyra\\";

// "zolCL_YYYYMMDD.log" of the day `daysAgo` days before today (local time).
std::string NameDaysAgo(unsigned daysAgo) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  using namespace std::chrono;
  sys_days today = year{now.wYear} / month{now.wMonth} / day{now.wDay};
  year_month_day date = today - days{daysAgo};
  return Format("zolCL_%04d%02u%02u.log", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
}

struct Folder {
  std::string host;  // the product data folder's host path
  std::vector<std::string> old;
  std::set<std::u16string> kept;
};

void MakeOldFiles(const Folder& folder) {
  for (const std::string& name : folder.old) {
    std::ofstream(folder.host + "/" + name, std::ios::binary) << "2020-01-01 00:00:00,  0.000000,000.000000,x,,\r\n";
  }
}

// The zolCL_ files left in the folder.
std::set<std::string> LogFiles(const Folder& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.host)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("zolCL_", 0) == 0) names.insert(name);
  }
  return names;
}

// Lists every match; with `deleteOld` deletes each one not among the kept names. The
// number of names found.
unsigned ListFiles(const Folder& folder, bool deleteOld) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(kPattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  unsigned found = 0;
  do {
    ++found;
    if (deleteOld && folder.kept.count(entry.cFileName) == 0) {
      std::u16string path = std::u16string(kFolder) + entry.cFileName;
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

}  // namespace

bool RunRetentionSweep(const PartsOptions& options, Report* report, std::string* error) {
  std::string root;
  if (!EnterScratchRoot(&root, error)) return false;
  Folder folder;
  folder.host = root + "/" + kFolderInRoot;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  SetLogCounterFrequency(frequency.QuadPart);
  PrepareLogPath();  // creates the folder and chooses today's file, one of the kept ones
  std::set<std::string> keptNames;
  for (unsigned d = 0; d < kFiles; ++d) {
    std::string name = NameDaysAgo(d);
    if (d < LOG_KEEP_DAYS) {
      keptNames.insert(name);
      folder.kept.insert(Wide(name));
      std::ofstream(folder.host + "/" + name, std::ios::binary | std::ios::app);
    } else {
      folder.old.push_back(name);
    }
  }

  unsigned runs = options.quick ? kQuickRuns : kRuns;
  std::vector<double> sweepMs;
  std::vector<double> referenceMs;
  std::vector<double> listingMs;
  bool ok = true;
  for (unsigned run = 0; run < runs && ok; ++run) {
    MakeOldFiles(folder);
    long long start = MonotonicNs();
    unsigned listed = ListFiles(folder, false);
    listingMs.push_back(NsToMs(MonotonicNs() - start));
    if (listed != kFiles) {
      *error = Format("the listing found %u files, expected %u", listed, kFiles);
      ok = false;
      break;
    }

    start = MonotonicNs();
    DeleteLogFileName(LOG_FILE_PREFIX);
    sweepMs.push_back(NsToMs(MonotonicNs() - start));
    if (LogFiles(folder) != keptNames) {
      *error = Format("after the sweep %zu zolCL_ files are left, expected the %zu kept ones", LogFiles(folder).size(),
                      keptNames.size());
      ok = false;
      break;
    }

    MakeOldFiles(folder);
    start = MonotonicNs();
    listed = ListFiles(folder, true);
    referenceMs.push_back(NsToMs(MonotonicNs() - start));
    if (listed != kFiles || LogFiles(folder) != keptNames) {
      *error = "the reference did not leave the kept files alone";
      ok = false;
    }
  }
  // What the sweep's 980 log lines cost by themselves: lines of its kind, written here.
  std::vector<double> lineMs;
  for (unsigned line = 0; line < kSampleLines && ok; ++line) {
    long long start = MonotonicNs();
    WriteLog(TRUE, u"***", u"C:\\ProgramData\\Corvantis\\Halcyra\\zolCL_20240101.log", u"DeleteLogFileName");
    lineMs.push_back(NsToMs(MonotonicNs() - start));
  }
  RemoveScratchRoot(root);
  if (!ok) return false;
  double linesMs = Median(lineMs) * static_cast<double>(folder.old.size());

  double sweep = Median(sweepMs);
  double reference = Median(referenceMs);
  ReportRow row;
  row.figure = "retention-sweep-1000";
  row.measured = Format("%.1f ms sweep", sweep);
  row.reference = Format("%.1f ms list + delete", reference);
  row.ratio = sweep / reference;
  report->AddRow(row);
  report->AddValue("retention-sweep-1000-ms", sweep, 2);
  report->AddValue("retention-sweep-ratio", row.ratio, 3);
  report->AddNote(Format("retention-sweep-1000: 1,000 daily zolCL_ files (20 kept, 980 older, deleted and logged), "
                         "median of %u runs; reference: FindFirstFileW/FindNextFileW of the same files and "
                         "DeleteFileW of the 980; the bare listing alone takes %.2f ms, and the sweep's 980 "
                         "log lines (one per deleted file) %.1f ms by themselves.",
                         runs, Median(listingMs), linesMs));
  return true;
}

}  // namespace hcy::bench
