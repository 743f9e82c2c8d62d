// Reads from character devices under their comm time-outs, waiting with poll on the host
// descriptor and the real monotonic clock (devices run in real time, not on the test
// clock).
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "platform/posix/devices/comm_handle_state.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

using Clock = std::chrono::steady_clock;

// How one read under time-outs ends.
struct ReadPlan {
  bool returnAtOnce = false;     // take what is there, never wait
  bool firstByteEnds = false;    // return as soon as anything arrived
  std::optional<Clock::time_point> deadline;  // the total time-out
  std::optional<std::chrono::milliseconds> interval;  // the longest gap between arrivals
};

ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD size, Clock::time_point start) {
  ReadPlan plan;
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
    plan.returnAtOnce = true;
    return plan;
  }
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
      t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
    plan.firstByteEnds = true;
    plan.deadline = start + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
    return plan;
  }
  if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0) {
    uint64_t total = static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) * size + t.ReadTotalTimeoutConstant;
    plan.deadline = start + std::chrono::milliseconds(total);
  }
  if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD) {
    plan.interval = std::chrono::milliseconds(t.ReadIntervalTimeout);
  }
  return plan;
}

// Milliseconds poll may wait now: -1 for no limit, 0 when a limit has passed.
int WaitMilliseconds(const ReadPlan& plan, bool gotAny, Clock::time_point lastArrival) {
  if (plan.returnAtOnce) return 0;
  std::optional<Clock::time_point> until = plan.deadline;
  if (gotAny && plan.interval) {
    Clock::time_point gapEnd = lastArrival + *plan.interval;
    if (!until || gapEnd < *until) until = gapEnd;
  }
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

DWORD PlainRead(int fd, void* buffer, DWORD size, DWORD* done) {
  if (size == 0) return ERROR_SUCCESS;
  ssize_t got = ReadRetrying(fd, buffer, size);
  if (got < 0) return Win32ErrorFromErrno(errno);
  *done = static_cast<DWORD>(got);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ReadCharacterDevice(int fd, CommHandleState& state, void* buffer, DWORD size, DWORD* done) {
  COMMTIMEOUTS timeouts;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.timeoutsSet) return PlainRead(fd, buffer, size, done);
    timeouts = state.timeouts;
  }
  *done = 0;
  if (size == 0) return ERROR_SUCCESS;
  Clock::time_point start = Clock::now();
  ReadPlan plan = PlanRead(timeouts, size, start);
  Clock::time_point lastArrival = start;
  char* bytes = static_cast<char*>(buffer);
  while (*done < size) {
    if (plan.firstByteEnds && *done > 0) break;
    struct pollfd watch = {fd, POLLIN, 0};
    int ready = poll(&watch, 1, WaitMilliseconds(plan, *done > 0, lastArrival));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Win32ErrorFromErrno(errno);
    }
    if (ready == 0) break;  // a time-out: the bytes so far are the answer
    ssize_t got = read(fd, bytes + *done, size - *done);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A device that went away (a terminal whose other side closed) ends the read; the
      // bytes before it still count.
      return *done > 0 ? static_cast<DWORD>(ERROR_SUCCESS) : Win32ErrorFromErrno(errno);
    }
    if (got == 0) break;  // end of the device's data
    *done += static_cast<DWORD>(got);
    lastArrival = Clock::now();
  }
  return ERROR_SUCCESS;
}

}  // namespace hcy
