// The UI program's own log: zolUI_YYYYMMDD.log in its account's log folder
// inside the product data folder (ui_log_folder.h), one line per step,
// "<local time>,<tag>,<result>,<detail>\r\n" in the thread's ANSI code page.
//
// Logging never fails the program: a line that cannot be written to the file is
// dropped, and when the folder or the file is refused the lines go to standard
// error instead.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

struct UiLog {
  WideText path;        // empty: no file to write to
  std::string refusal;  // why there is no file, when the folder was refused
};

// The day's log file of this account in `dataFolder` (the data folder is not
// created here; the account's log folder is, and its files older than the kept
// days are deleted). The day is the local date at this call; a job that runs
// past midnight keeps that day's file.
UiLog UiLogFor(const WideText& dataFolder);

// Appends one line. Lines of concurrent UI programs never mix: the file is
// opened without sharing for the one write, and an open that meets another
// writer is retried briefly. The file is opened without following a link and
// written only when IsTrustedLogFile accepts the open handle.
void LogStep(const UiLog& log, const std::string& tag, const std::string& result, const WideText& detail);

}  // namespace hcy::ui
