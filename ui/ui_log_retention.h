// The UI program's sweep of its own log folder: as the monitor does for the
// data folder, every zolUI_*.log not named for the given day or the 19 days
// before is deleted.
#pragma once

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

constexpr int kUiLogKeepDays = 20;

// "zolUI_YYYYMMDD.log" of the local date `daysAgo` days before `today`.
WideText UiLogName(const SYSTEMTIME &today, int daysAgo);

// Deletes the old log files in `folder`. Names are compared without regard to
// case.
void SweepOldUiLogs(const WideText &folder, const SYSTEMTIME &today);

}  // namespace hcy::ui
