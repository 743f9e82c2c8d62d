// The retention sweep of the product data folder: log files of one prefix that are not
// named for today or one of the 19 days before are deleted.
#pragma once

#include "platform/platform.h"

// Days whose files survive a sweep: today and the LOG_KEEP_DAYS - 1 days before.
#define LOG_KEEP_DAYS 20
// Prefix of the UI program's log files (this library's own is LOG_FILE_PREFIX).
#define UI_LOG_FILE_PREFIX HCY_TEXT("zolUI_")

// Stores in `date` the local time with its year, month and day moved back `daysAgo` days;
// day of the week and time of day stay as read. Steps back at most into the previous
// month, which covers every `daysAgo` below LOG_KEEP_DAYS.
void DateDaysAgo(DWORD daysAgo, SYSTEMTIME* date);

// Deletes every "<prefix>*.log" file of the product data folder whose name is not, without
// regard to case, "<prefix>YYYYMMDD.log" for one of the kept days. Every outcome is logged
// (each line resets the log timer); nothing is reported to the caller.
void DeleteLogFileName(LPCWSTR prefix);
