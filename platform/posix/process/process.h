// Processes this layer knows of: the children it started and the processes opened by id.
//
// Every handle to one process shares one ProcessRecord, so an end seen through one handle
// is seen through all. A child is reaped as soon as its end is noticed (a wait, an exit code
// query, the close of its last handle); a child whose last handle closes while it still runs
// goes to a background reaper, so no child is ever left a zombie.
#pragma once

#include <sys/types.h>

#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace hcy {

struct ProcessRecord {
  ProcessRecord(pid_t processId, int processFd, bool isChild)
      : pid(processId), pidfd(processFd), child(isChild) {}
  // A child not reaped yet goes to the reaper with its descriptor; otherwise it is closed.
  ~ProcessRecord();
  ProcessRecord(const ProcessRecord&) = delete;
  ProcessRecord& operator=(const ProcessRecord&) = delete;

  const pid_t pid;
  const int pidfd;   // the kernel's process descriptor: readable once the process ended
  const bool child;  // started by this process, so it can be reaped and its status read

  std::mutex lock;
  bool ended = false;
  bool exitKnown = false;  // the exit code of a process that is not our child is not
  DWORD exitCode = STILL_ACTIVE;
  bool terminated = false;  // TerminateProcess sent the kill, with this exit code
  DWORD terminateCode = 0;
};

// A process descriptor for `pid` (pidfd_open), or -1 with errno set.
int OpenProcessDescriptor(pid_t pid);

// The record of a child just started (its pid and pidfd now belong to the record); OpenProcess
// of its pid shares it while any handle to it is open.
std::shared_ptr<ProcessRecord> ProcessAdoptChild(pid_t pid, int pidfd);
// A record for any running process: the child's record when it is one of ours. Returns a
// Win32 error code: ERROR_INVALID_PARAMETER when there is no such process (as on Windows),
// ERROR_ACCESS_DENIED when it belongs to another user and this process is not root.
DWORD ProcessOpenRecord(pid_t pid, std::shared_ptr<ProcessRecord>* record);
// Whether the process ended; notices an end that happened since (and reaps a child).
bool ProcessHasEnded(ProcessRecord& record);
// The wait of WaitForSingleObject: signalled once the process ended. A time-out on the
// test clock advances it like every wait.
DWORD ProcessWait(ProcessRecord& record, DWORD milliseconds);

// The exit code: STILL_ACTIVE while it runs, the code it ended with, 0x100 + the signal
// number when a signal ended it, or the code given to TerminateProcess. False when it ended
// with a code this process cannot learn: only a child's status can be read.
bool ProcessExitCode(ProcessRecord& record, DWORD* exitCode);
// Sends the kill that ends the process with `exitCode`. Returns a Win32 error code;
// ERROR_ACCESS_DENIED when it has already ended, as on Windows.
DWORD ProcessTerminate(ProcessRecord& record, DWORD exitCode);

// Takes over a child that nobody holds a handle to any more and reaps it when it ends.
void ReaperAdopt(pid_t pid, int pidfd);

// The record behind a process handle that grants one of the rights in `needed`; null with
// ERROR_INVALID_HANDLE (no process handle) or ERROR_ACCESS_DENIED (right missing) set.
std::shared_ptr<ProcessRecord> ProcessRecordFor(HANDLE process, DWORD needed);

// The account a running process acts as: its effective uid and gid and its supplementary
// groups, from the kernel's record of the process. Returns a Win32 error code:
// ERROR_ACCESS_DENIED when the process has ended (its account is gone with it; a pid
// reused meanwhile is never read as this process).
DWORD ProcessAccount(ProcessRecord& record, uint32_t* uid, uint32_t* gid, std::vector<uint32_t>* groups);

// New handles to a process and to its main thread; null when the table is full.
HANDLE ProcessInsertHandle(std::shared_ptr<ProcessRecord> record, DWORD access);
HANDLE ThreadInsertHandle(std::shared_ptr<ProcessRecord> record, DWORD access);

}  // namespace hcy
