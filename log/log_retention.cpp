#include "log/log_retention.h"

#include "common/bounded_format.h"
#include "common/bounded_string.h"
#include "log/data_folder.h"
#include "log/log_writer.h"

namespace {

// Capacity of the folder, pattern, dated-name and full-path buffers.
const size_t kSweepPathCapacity = 520;
// Longest found or dated name that is measured.
const size_t kNameMaxLength = 260;

const WCHAR kTagSweep[] = HCY_TEXT("DeleteLogFileName");
const WCHAR kFalse[] = HCY_TEXT("FALSE");
const WCHAR kLengthFailed[] = HCY_TEXT("StringCchLength");

BOOL IsLeapYear(int year) { return (year % 400 == 0) || (year % 4 == 0 && year % 100 != 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

enum NameVerdict { NAME_KEPT, NAME_NOT_KEPT, NAME_UNMEASURABLE };

// Whether `found` (of `foundLength` characters) is the name of one of the kept days.
NameVerdict JudgeName(LPCWSTR prefix, LPCWSTR found, DWORD foundLength) {
  for (DWORD daysAgo = 0; daysAgo < LOG_KEEP_DAYS; ++daysAgo) {
    SYSTEMTIME date;
    DateDaysAgo(daysAgo, &date);
    WCHAR dated[kSweepPathCapacity] = {};
    BoundedFormat(dated, kSweepPathCapacity, HCY_TEXT("%ws%4d%02d%02d.log"), prefix, int{date.wYear},
                  int{date.wMonth}, int{date.wDay});
    DWORD datedLength = 0;
    if (FAILED(BoundedLength(dated, kNameMaxLength, &datedLength))) {
      WriteLog(TRUE, kFalse, kLengthFailed, HCY_TEXT("DeleteLogFileName:LogFile"));
      return NAME_UNMEASURABLE;
    }
    if (CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, dated, static_cast<int>(datedLength), found,
                       static_cast<int>(foundLength)) == CSTR_EQUAL) {
      return NAME_KEPT;
    }
  }
  return NAME_NOT_KEPT;
}

void DeleteStaleFile(LPCWSTR folder, LPCWSTR name) {
  WCHAR path[kSweepPathCapacity] = {};
  BoundedFormat(path, kSweepPathCapacity, HCY_TEXT("%ws\\%ws"), folder, name);
  WriteLog(TRUE, HCY_TEXT("***"), path, kTagSweep);
  if (!DeleteFileW(path)) WriteLog(TRUE, kFalse, HCY_TEXT("DeleteFile"), kTagSweep);
}

}  // namespace

void DateDaysAgo(DWORD daysAgo, SYSTEMTIME* date) {
  GetLocalTime(date);
  int day = date->wDay;
  int offset = static_cast<int>(daysAgo);
  if (day - offset >= 1) {
    date->wDay = static_cast<WORD>(day - offset);
    return;
  }
  int year = date->wYear;
  int month = date->wMonth;
  if (month == 1) {
    month = 12;
    --year;
  } else {
    --month;
  }
  date->wYear = static_cast<WORD>(year);
  date->wMonth = static_cast<WORD>(month);
  date->wDay = static_cast<WORD>(DaysInMonth(year, month) - (offset - day));
}

void DeleteLogFileName(LPCWSTR prefix) {
  WCHAR folder[kSweepPathCapacity] = {};
  switch (FormDataFolder(folder, kSweepPathCapacity)) {
    case DATA_FOLDER_NO_LOCAL_PATH:
      WriteLog(TRUE, kFalse, HCY_TEXT("GetLocalPath"), kTagSweep);
      return;
    case DATA_FOLDER_LOCAL_TOO_LONG:
      WriteLog(TRUE, kFalse, kLengthFailed, kTagSweep);
      return;
    case DATA_FOLDER_FORMED:
      break;
  }

  WCHAR pattern[kSweepPathCapacity] = {};
  BoundedFormat(pattern, kSweepPathCapacity, HCY_TEXT("%ws\\%ws*.log"), folder, prefix);
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) {
    WriteLog(TRUE, kFalse, pattern, HCY_TEXT("DeleteLogFileName:FindFirstFile"));
    return;
  }

  for (;;) {
    DWORD foundLength = 0;
    if (FAILED(BoundedLength(entry.cFileName, kNameMaxLength, &foundLength))) {
      WriteLog(TRUE, kFalse, kLengthFailed, HCY_TEXT("DeleteLogFileName:FindFile"));
      break;
    }
    // The dates are taken afresh for every entry, so a sweep across midnight keeps the new day.
    if (JudgeName(prefix, entry.cFileName, foundLength) == NAME_NOT_KEPT) {
      DeleteStaleFile(folder, entry.cFileName);
    }
    if (!FindNextFileW(search, &entry)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) WriteLog(TRUE, kFalse, HCY_TEXT("FindNextFile"), kTagSweep);
      break;
    }
  }
  FindClose(search);
}
