// The monitor's own account of a failed job: the line of its log (the day's zolCL_ log in
// the product data folder) that carries the job's Win32 code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace hcy::cups {

// Where the monitor's log stood when a job started.
struct MonitorLogMark {
  std::string folder;  // the product data folder's host path
  std::string file;    // the name of the day's log then ("zolCL_20260101.log")
  uintmax_t size = 0;  // its size then
};

// Never fails: a data folder that cannot be named gives an empty mark, which finds nothing.
MonitorLogMark MarkMonitorLog();

// The first line written since `mark` whose result is FALSE and whose detail carries
// "ErrorCode:<code>" (the step that failed first, where the later lines report its
// callers), without its line end; nullopt when there is none.
std::optional<std::string> MonitorLogCause(const MonitorLogMark& mark, DWORD code);

}  // namespace hcy::cups
