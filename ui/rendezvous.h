// The UI program's side of the meeting with the monitor: the two job mutexes and the job
// pipe, under the names the monitor passed.
//
// Mutex ownership belongs to the calling thread: create, release and close them on one
// thread.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

struct JobMutexes {
  HANDLE ready = nullptr;
  HANDLE cancel = nullptr;
  bool readyOwned = false;
  bool cancelOwned = false;
};

enum class MutexVerdict {
  Created,        // both created, both owned by the calling thread
  AlreadyServed,  // a name existed already: another program serves this job
  Failed,         // a name could not be created; *error says why
};

// Creates Ready, then Cancel, each owned from creation. On anything but Created nothing
// is left open or owned; the name that failed is reported in `failedName`.
MutexVerdict CreateJobMutexes(const WideText& readyName, const WideText& cancelName, JobMutexes* mutexes,
                              DWORD* error, WideText* failedName);

// Lets the monitor go on: releases Ready (Cancel stays owned, so the job goes on).
BOOL SignalReady(JobMutexes* mutexes);
// Asks the monitor to cancel the job: releases Cancel, then Ready, in that order.
void RequestCancel(JobMutexes* mutexes);
// Releases whatever is still owned and closes both handles.
void CloseJobMutexes(JobMutexes* mutexes);

// After Ready was released: whether the monitor took Ready and then ended
// without releasing it (the mutex comes back abandoned), waiting up to
// `timeoutMs` for Ready to come free. Only meaningful before the monitor
// connects: later it may let Ready go on another thread, or not at all. A
// monitor that has not taken Ready yet, or still holds it, or released it, is
// not gone. Ready is never kept: a probe that takes it releases it at once, on
// the calling thread.
bool MonitorEndedHoldingReady(const JobMutexes& mutexes, DWORD timeoutMs);

// The server end of the job pipe: the first and only instance, duplex, byte mode,
// blocking, local clients only, owned by this program's account. INVALID_HANDLE_VALUE
// with *error when the name is taken (ERROR_ACCESS_DENIED) or cannot be created.
HANDLE CreateJobPipe(const WideText& pipeName, DWORD* error);

enum class ConnectVerdict { Connected, TimedOut, PeerGone, Failed };

// Asked every few tens of milliseconds while the program waits for its client:
// true when the client can no longer come.
using PeerGoneProbe = std::function<bool()>;

// Waits up to `timeoutMs` for the monitor to open the pipe. A client that came
// before the wait counts as connected. When the time runs out, or `peerGone`
// (may be empty) says the monitor is gone, the wait is ended by connecting to
// the pipe from this program and the instance stays taken by that connection,
// so no late client gets in; TimedOut or PeerGone is then reported.
ConnectVerdict AwaitClient(HANDLE pipe, const WideText& pipeName, DWORD timeoutMs, DWORD* error,
                           const PeerGoneProbe& peerGone = PeerGoneProbe());

}  // namespace hcy::ui
