// What the configuration-channel suite's monitor saw. The monitor library exports
// XcvTestObservations(), which the suite reaches through GetProcAddress while the
// spooler holds the monitor.
//
// The monitor lists the ports "XCV1:" and "DENY:" and every port AddPortEx gave it.
// XcvOpenPort refuses "DENY:" with ERROR_ACCESS_DENIED. XcvDataPort answers:
//   "Echo"    the input copied to the output; needed = input size, 122 when it does not fit
//   "Access"  the granted access as a DWORD
//   "Object"  the object name the handle was opened on, terminated
//   "DeletePort"  removes the port named by the input: ERROR_ACCESS_DENIED without
//             SERVER_ACCESS_ADMINISTER, ERROR_BUSY for "DENY:", ERROR_FILE_NOT_FOUND for a
//             port it does not list
//   anything else: ERROR_INVALID_PARAMETER
// AddPortEx accepts levels 1 and 0xFFFFFFFF (ERROR_INVALID_LEVEL otherwise).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace hcy::test {

struct XcvOpenSeen {
  bool objectNull = false;
  std::u16string object;
  ACCESS_MASK access = 0;
};

struct AddPortSeen {
  bool serverNull = false;
  DWORD level = 0;
  std::u16string port;
  std::u16string monitorName;
};

struct XcvObservations {
  std::mutex lock;
  std::vector<XcvOpenSeen> opens;
  std::vector<std::u16string> commands;
  std::vector<AddPortSeen> addPorts;
  int closes = 0;
};

using XcvObservationsFn = XcvObservations* (*)();

}  // namespace hcy::test
