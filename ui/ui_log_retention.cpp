#include "ui/ui_log_retention.h"

#include <stdio.h>

#include <vector>

#include "ui/ui_text.h"

namespace hcy::ui {
namespace {

// Days since 1970-01-01 of a calendar date, and back (proleptic Gregorian
// calendar).
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  long long era = (year >= 0 ? year : year - 399) / 400;
  unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

void CivilFromDays(long long days, int *year, int *month, int *day) {
  days += 719468;
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  *month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  *year = static_cast<int>(static_cast<long long>(yearOfEra) + era * 400 + (*month <= 2));
}

}  // namespace

WideText UiLogName(const SYSTEMTIME &today, int daysAgo) {
  int year = 0, month = 0, day = 0;
  CivilFromDays(DaysFromCivil(today.wYear, today.wMonth, today.wDay) - daysAgo, &year, &month, &day);
  char name[64];
  snprintf(name, sizeof name, "zolUI_%04d%02d%02d.log", year, month, day);
  return Wide(name);
}

void SweepOldUiLogs(const WideText &folder, const SYSTEMTIME &today) {
  std::vector<WideText> kept;
  for (int n = 0; n < kUiLogKeepDays; ++n) kept.push_back(UiLogName(today, n));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(JoinPath(folder, HCY_TEXT("zolUI_*.log")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    bool keep = false;
    for (const WideText &name : kept) keep = keep || lstrcmpiW(found.cFileName, name.c_str()) == 0;
    if (!keep) DeleteFileW(JoinPath(folder, found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace hcy::ui
