// The logs in the product data folder, as the log command shows them.
#pragma once

#include <string>

#include "platform/platform_cxx.h"

namespace hcy::cli {

// Writes the log file `file` (a Windows path in the data folder) to standard output. False
// when there is no such file; CommandError when it cannot be read.
bool PrintLogFile(const hcy::WideString& file);

// Prints the day's UI program log of every account's folder UI-<SID>, each after a line
// naming the file and its account. A folder that is a link, or that the account it is
// named for does not own, was planted by someone else: it is named on standard error and
// not shown. Returns how many logs were printed.
int PrintAccountLogs(const std::string& day);

}  // namespace hcy::cli
