// halcyra log: prints one day's log of the monitor (zolCL_YYYYMMDD.log) or of
// the UI program (zolUI_YYYYMMDD.log) from the product data folder. The
// reference UI program logs in a folder of each account, UI-<account SID>; a UI
// program that logs in the data folder itself is shown too.
//
// The file is read on the host directly, not through CreateFileW: the monitor opens its
// log without sharing for every line, so a reader holding a platform handle would make the
// monitor drop the lines it writes meanwhile. Each line is written in one call, so a plain
// read sees whole lines.
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/data_folder.h"
#include "cli/running_spooler.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

void PrintLogUsage() {
  printf(
      "Usage: halcyra [--root DIR] log [--day YYYYMMDD] [--ui]\n"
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
      "  --root DIR      the machine root (see 'halcyra --help')\n"
      "  -h, --help      show this help\n");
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

// Writes the file at `host` to standard output. False when there is no such
// file.
bool PrintFile(const std::u16string& file) {
  std::string host = HostPathOf(file);
  std::ifstream log(host, std::ios::binary);
  if (!log) {
    int reason = errno;
    if (reason == ENOENT || reason == ENOTDIR) return false;
    throw CommandError("cannot read the log " + hcy::Narrow(file) + ": " + strerror(reason));
  }
  std::vector<char> chunk(1 << 16);
  while (log) {
    log.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = log.gcount();
    if (got > 0 && fwrite(chunk.data(), 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got)) {
      throw CommandError("cannot write the log to standard output");
    }
  }
  if (log.bad()) throw CommandError("cannot read " + host);
  return true;
}

// The uid of the account whose SID text names a log folder (LocalSystem is
// root).
std::optional<uid_t> UidOfSid(const std::string& sid) {
  if (sid == "S-1-5-18") return 0;
  const std::string prefix = "S-1-5-21-0-0-0-";
  std::string digits = sid.substr(std::min(sid.size(), prefix.size()));
  if (sid.rfind(prefix, 0) != 0 || digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  unsigned long long uid = std::stoull(digits);
  if (uid > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uid_t>(uid);
}

// Prints the day's log of every account's folder UI-<SID>, each after a line
// naming the file and its account. A folder that is a link or not owned by the
// account it is named for was planted by someone else: it is named on standard
// error and not shown. Returns how many logs were printed.
int PrintAccountLogs(const std::string& day) {
  namespace fs = std::filesystem;
  std::u16string data = DataFolderWindowsPath();
  std::error_code error;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(HostPathOf(data), error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("UI-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  int printed = 0;
  for (const std::string& name : names) {
    std::optional<uid_t> uid = UidOfSid(name.substr(3));
    if (!uid) continue;
    std::u16string folder = JoinWindowsPath(data, hcy::Wide(name));
    struct stat status {};
    if (lstat(HostPathOf(folder).c_str(), &status) != 0) continue;
    if (!S_ISDIR(status.st_mode) || status.st_uid != *uid) {
      fprintf(stderr,
              "halcyra: %s is not a folder of the account it is named for; not "
              "shown (remove it)\n",
              hcy::Narrow(folder).c_str());
      continue;
    }
    std::u16string file = JoinWindowsPath(folder, hcy::Wide("zolUI_" + day + ".log"));
    struct stat fileStatus {};
    if (lstat(HostPathOf(file).c_str(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode)) continue;
    const passwd* account = getpwuid(*uid);
    std::string who = account ? account->pw_name : "uid " + std::to_string(*uid);
    printf("==> %s (%s) <==\n", hcy::Narrow(file).c_str(), who.c_str());
    fflush(stdout);
    if (PrintFile(file)) ++printed;
  }
  return printed;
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

  std::u16string file = JoinWindowsPath(DataFolderWindowsPath(), hcy::Wide((ui ? "zolUI_" : "zolCL_") + day + ".log"));
  fflush(stdout);
  bool found = PrintFile(file);
  if (ui) found = PrintAccountLogs(day) > 0 || found;
  if (!found) throw CommandError("no log for " + day + " (no " + hcy::Narrow(file) + ")");
  return 0;
}

}  // namespace hcy::cli
