// The UI program's own log: zolUI_YYYYMMDD.log in the product data folder, one line per
// step, "<local time>,<tag>,<result>,<detail>\r\n" in the thread's ANSI code page.
//
// Logging never fails the program: a line that cannot be written is dropped.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace zolui {

struct UiLog {
  WideText path;  // empty: every line is dropped
};

// The day's log file in `dataFolder` (the folder is not created here). The day is the
// local date at this call; a job that runs past midnight keeps that day's file.
UiLog UiLogFor(const WideText& dataFolder);

// Appends one line. Lines of concurrent UI programs never mix: the file is opened without
// sharing for the one write, and an open that meets another writer is retried briefly.
void LogStep(const UiLog& log, const std::string& tag, const std::string& result, const WideText& detail);

}  // namespace zolui
