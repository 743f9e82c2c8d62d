#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "platform/platform_test.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/process/process.h"
#include "platform/posix/sync/wait.h"

namespace hcy {
namespace {

// Exit codes proper are 0..255 here; a signal's end is told apart from them by this base.
constexpr DWORD kSignalExitBase = 0x100;

struct Children {
  std::mutex lock;
  std::unordered_map<pid_t, std::weak_ptr<ProcessRecord>> byPid;
};

Children& ChildTable() {
  static Children* table = new Children();  // never destroyed: handles may close during exit
  return *table;
}

// A signalled end is reported as its signal, unless it is the kill TerminateProcess sent.
void NoteChildEnd(ProcessRecord& record, const siginfo_t& info) {
  record.ended = true;
  record.exitKnown = true;
  if (info.si_code == CLD_EXITED) {
    record.exitCode = DWORD(info.si_status);
  } else if (record.terminated && info.si_status == SIGKILL) {
    record.exitCode = record.terminateCode;
  } else {
    record.exitCode = kSignalExitBase + DWORD(info.si_status);
  }
}

// Notices an end without blocking; a child is reaped on the way. The caller holds the
// record's lock (or the last reference to it).
void PollEnd(ProcessRecord& record) {
  if (record.ended) return;
  if (record.child) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PIDFD, id_t(record.pidfd), &info, WEXITED | WNOHANG) == 0) {
      if (info.si_pid != 0) NoteChildEnd(record, info);
    } else if (errno == ECHILD) {
      record.ended = true;  // reaped by someone else (SIGCHLD ignored): the status is gone
    }
    return;
  }
  pollfd ready = {record.pidfd, POLLIN, 0};
  if (poll(&ready, 1, 0) == 1) {
    record.ended = true;
    if (record.terminated) {
      record.exitKnown = true;
      record.exitCode = record.terminateCode;
    }
  }
}

DWORD WaitReal(ProcessRecord& record, DWORD milliseconds) {
  if (ProcessHasEnded(record)) return WAIT_OBJECT_0;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = int(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd ready = {record.pidfd, POLLIN, 0};
    int result = poll(&ready, 1, timeout);
    if (result > 0 && ProcessHasEnded(record)) return WAIT_OBJECT_0;
    if (result > 0 && (ready.revents & (POLLERR | POLLNVAL))) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (result == 0 && timeout == 0) return WAIT_TIMEOUT;
    if (result < 0 && errno != EINTR) {
      SetLastError(Win32ErrorFromErrno(errno));
      return WAIT_FAILED;
    }
  }
}

}  // namespace

// The system calls themselves: glibc's C++ declarations of the wrappers are not usable.
int OpenProcessDescriptor(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

ProcessRecord::~ProcessRecord() {
  {
    Children& table = ChildTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byPid.find(pid);
    if (it != table.byPid.end() && it->second.expired()) table.byPid.erase(it);
  }
  if (child) PollEnd(*this);
  if (child && !ended) {
    ReaperAdopt(pid, pidfd);
    return;
  }
  close(pidfd);
}

std::shared_ptr<ProcessRecord> ProcessAdoptChild(pid_t pid, int pidfd) {
  auto record = std::make_shared<ProcessRecord>(pid, pidfd, true);
  Children& table = ChildTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.byPid[pid] = record;
  return record;
}

DWORD ProcessOpenRecord(pid_t pid, std::shared_ptr<ProcessRecord>* record) {
  if (pid <= 0) return ERROR_INVALID_PARAMETER;
  {
    Children& table = ChildTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.byPid.find(pid);
    if (it != table.byPid.end()) {
      if (auto known = it->second.lock()) {
        *record = std::move(known);
        return ERROR_SUCCESS;
      }
    }
  }
  // Another user's process is out of reach unless this process is root, as the signal
  // permission check says.
  if (kill(pid, 0) != 0) return errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
  int pidfd = OpenProcessDescriptor(pid);
  if (pidfd < 0) return Win32ErrorFromErrno(errno, {{ESRCH, ERROR_INVALID_PARAMETER}});
  *record = std::make_shared<ProcessRecord>(pid, pidfd, false);
  return ERROR_SUCCESS;
}

bool ProcessHasEnded(ProcessRecord& record) {
  std::lock_guard<std::mutex> guard(record.lock);
  PollEnd(record);
  return record.ended;
}

DWORD ProcessWait(ProcessRecord& record, DWORD milliseconds) {
  if (milliseconds != 0 && milliseconds != INFINITE && PlatformTestClockActive()) {
    return WaitOnTestClock(milliseconds, [&record] { return WaitReal(record, 0); });
  }
  return WaitReal(record, milliseconds);
}

bool ProcessExitCode(ProcessRecord& record, DWORD* exitCode) {
  std::lock_guard<std::mutex> guard(record.lock);
  PollEnd(record);
  if (!record.ended) {
    *exitCode = STILL_ACTIVE;
    return true;
  }
  if (!record.exitKnown) return false;
  *exitCode = record.exitCode;
  return true;
}

DWORD ProcessTerminate(ProcessRecord& record, DWORD exitCode) {
  std::lock_guard<std::mutex> guard(record.lock);
  PollEnd(record);
  if (record.ended) return ERROR_ACCESS_DENIED;
  // The descriptor names this very process, so a reused pid is never hit.
  if (syscall(SYS_pidfd_send_signal, record.pidfd, SIGKILL, nullptr, 0) != 0) {
    return Win32ErrorFromErrno(errno, {{ESRCH, ERROR_ACCESS_DENIED}});
  }
  record.terminated = true;
  record.terminateCode = exitCode;
  return ERROR_SUCCESS;
}

}  // namespace hcy
