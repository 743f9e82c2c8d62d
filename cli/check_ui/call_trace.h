// A trace of the platform calls the monitor makes on a job's thread: CreateProcessAsUserW,
// OpenMutexW, WaitForSingleObject, CreateFileW, WriteFile and CloseHandle reach this
// process's traced calls first (on Linux the halcyra executable defines and exports them; on
// Windows InterposeMonitorCalls points the monitor module's imports at them). Each passes
// the call on unchanged (the last error included) and, on a thread that traces into a sink,
// notes the call in it. Threads that trace nothing pay one thread-local load per call.
//
// A write returns once the pipe's buffers hold the bytes, which may be the whole job; so
// before the monitor closes a traced pipe, the trace waits (FlushFileBuffers) until the
// program has read everything written into it, and notes whether it did. A program that
// stops reading with its pipe open then holds the job there until the check's deadline.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/check_ui/account_id.h"
#include "platform/platform.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {

enum class TracedKind {
  kProcessStart,  // CreateProcessAsUserW
  kMutexOpen,     // OpenMutexW
  kWait,          // WaitForSingleObject
  kPipeOpen,      // CreateFileW of a \\.\pipe\ name
  kPipeWrite,     // WriteFile on a pipe handle this sink saw opened
  kPipeDrain,     // the wait, before CloseHandle of such a pipe, until its reader read all
  kStep,          // a job step the spooler reported (MarkStep)
};

struct TracedCall {
  TracedKind kind = TracedKind::kStep;
  long long calledNs = 0;  // steady clock
  long long returnedNs = 0;
  bool succeeded = false;                      // a handle, TRUE, or WAIT_OBJECT_0 / WAIT_ABANDONED
  DWORD error = 0;                             // the last error after a failed call
  HANDLE handle = nullptr;                     // the handle opened, waited on or written to
  hcy::WideString text;                        // the mutex name, the pipe name, the UI program's command line
  hcy::WideString program;                     // the UI program's file, as the monitor named it
  DWORD timeoutMs = 0;                         // a wait's time-out
  DWORD result = 0;                            // a wait's result; a step's number
  DWORD bytes = 0;                             // a write's length; a step's write count
  std::string head;                            // a write's first bytes (up to 32)
  DWORD processId = 0;                         // the started process; the pipe's server process (0: unknown)
  AccountId serverAccount = UnknownAccount();  // the pipe server process's account
};

long long TraceNowNs();

// Where one job's calls go. Closing it ends the notes: a job the check gave up on may
// still run inside the monitor, and its later calls are dropped.
class CallSink {
 public:
  CallSink();
  ~CallSink();
  CallSink(const CallSink&) = delete;
  CallSink& operator=(const CallSink&) = delete;

  void Add(TracedCall call);
  void Close();
  std::vector<TracedCall> Calls() const;
  // Whether `handle` is a pipe this sink saw opened and not yet closed.
  bool IsTracedPipe(HANDLE handle) const;

 private:
  // The platform's lock: the Windows build's C++ library has no std::mutex.
  mutable CRITICAL_SECTION lock_;
  bool closed_ = false;
  std::vector<TracedCall> calls_;
  std::vector<HANDLE> pipes_;
};

// The calling thread notes its calls into `sink` from now on (null: nothing). The thread
// keeps the sink alive as long as it traces into it.
void TraceThreadInto(std::shared_ptr<CallSink> sink);
// Notes a job step on the calling thread's sink, if any.
void MarkStep(DWORD step, DWORD writeCount);

// Makes the loaded monitor's calls reach the trace; needs the running spooler, which has
// loaded the monitor. CommandError when its imports cannot be redirected.
void InterposeMonitorCalls();

}  // namespace hcy::cli
