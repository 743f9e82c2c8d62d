// halcyra log: prints one day's log of the monitor (zolCL_YYYYMMDD.log) or of
// the UI program (zolUI_YYYYMMDD.log) from the product data folder. The
// reference UI program logs in a folder of each account, UI-<account SID>; a UI
// program that logs in the data folder itself is shown too.
//
// The file is read on the host directly, not through CreateFileW: the monitor opens its
// log without sharing for every line, so a reader holding a platform handle would make the
// monitor drop the lines it writes meanwhile. Each line is written in one call, so a plain
// read sees whole lines.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/data_folder.h"
#include "cli/help_text.h"
#include "cli/log_files.h"
#include "cli/running_spooler.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

void PrintLogUsage() {
  printf(
      "Usage: halcyra %slog [--day YYYYMMDD] [--ui]\n"
      "\n"
      "Prints a day's log of the Halcyra monitor, zolCL_YYYYMMDD.log in the "
      "product data\n"
      "folder C:\\ProgramData\\Corvantis\\Halcyra. Each line reads: local "
      "time, seconds since\n"
      "the last job start, seconds since the previous line, the step, its "
      "result, details.\n"
      "\n"
      "Options:\n"
      "  --day YYYYMMDD  the day (default: today, local time)\n"
      "  --ui            the UI program's logs of that day "
      "(zolUI_YYYYMMDD.log) instead: each\n"
      "                  account's from its folder UI-<SID>, after a line "
      "naming it\n"
      "%s"
      "  -h, --help      show this help\n",
      kRootUsage, RootOptionLine(18).c_str());
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A calendar date written as eight digits.
bool IsValidDay(const std::string& day) {
  if (day.size() != 8 || day.find_first_not_of("0123456789") != std::string::npos) return false;
  int year = std::stoi(day.substr(0, 4));
  int month = std::stoi(day.substr(4, 2));
  int date = std::stoi(day.substr(6, 2));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || date < 1) return false;
  int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return date <= last;
}

std::string Today() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  char day[16];
  snprintf(day, sizeof day, "%04u%02u%02u", static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth),
           static_cast<unsigned>(now.wDay));
  return day;
}

}  // namespace

int RunLog(Context& context, const std::vector<std::string>& args) {
  std::string day;
  bool ui = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintLogUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "log", &context.root)) continue;
    if (TakeValue(args, &i, "--day", "log", &day)) {
      if (!IsValidDay(day)) throw UsageError("invalid day '" + day + "' (use YYYYMMDD, a calendar date)", "log");
      continue;
    }
    if (args[i] == "--ui") {
      ui = true;
      continue;
    }
    throw UsageError("unexpected argument '" + args[i] + "'", "log");
  }
  UseExistingMachineRoot(context);
  if (day.empty()) day = Today();

  hcy::WideString file = JoinWindowsPath(DataFolderWindowsPath(), hcy::Wide((ui ? "zolUI_" : "zolCL_") + day + ".log"));
  fflush(stdout);
  bool found = PrintLogFile(file);
  if (ui) found = PrintAccountLogs(day) > 0 || found;
  if (!found) throw CommandError("no log for " + day + " (no " + hcy::Narrow(file) + ")");
  return 0;
}

}  // namespace hcy::cli
