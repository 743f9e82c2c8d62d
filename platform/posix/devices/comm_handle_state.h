// What a handle of a character device keeps for the comm calls: its time-outs and the
// device-control settings last applied through it (the parts termios does not hold).
#pragma once

#include <mutex>

#include "platform/platform.h"

namespace hcy {

struct CommHandleState {
  std::mutex lock;
  bool timeoutsSet = false;  // SetCommTimeouts has run on the handle
  COMMTIMEOUTS timeouts = {};
  bool dcbSet = false;       // SetCommState has run on the handle
  DCB dcb = {};
};

// ReadFile on a character device. Until time-outs are set the read is one host read, as
// the device gives it. Afterwards it follows COMMTIMEOUTS: all zero waits until `size`
// bytes arrived; an interval of MAXDWORD with both totals 0 returns at once with what is
// there; MAXDWORD, MAXDWORD and a constant below MAXDWORD returns as soon as a byte is
// there, waiting up to the constant for the first; otherwise the read ends after
// multiplier × size + constant milliseconds in all (when either is set), or when more
// than the interval passes between two arrivals (when it is set and not MAXDWORD). A read
// that ends by a time-out succeeds with the bytes it has. Returns a Win32 error code.
DWORD ReadCharacterDevice(int fd, CommHandleState& state, void* buffer, DWORD size, DWORD* done);

}  // namespace hcy
