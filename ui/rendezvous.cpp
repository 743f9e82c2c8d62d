#include "ui/rendezvous.h"

#include <atomic>

#include "ui/background_thread.h"
#include "ui/pipe_security.h"

namespace hcy::ui {
namespace {

constexpr DWORD kPipeBufferBytes = 64 * 1024;
constexpr DWORD kWatchSliceMs = 20;

// Creates one mutex owned from creation. Returns the handle, or null: *existed tells an
// existing name from a failure.
HANDLE CreateOwnedMutex(const WideText& name, bool* existed, DWORD* error) {
  *existed = false;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  if (mutex == nullptr) {
    *error = GetLastError();
    return nullptr;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Opened another program's mutex without owning it.
    CloseHandle(mutex);
    *existed = true;
    *error = ERROR_ALREADY_EXISTS;
    return nullptr;
  }
  return mutex;
}

}  // namespace

MutexVerdict CreateJobMutexes(const WideText& readyName, const WideText& cancelName, JobMutexes* mutexes,
                              DWORD* error, WideText* failedName) {
  *mutexes = JobMutexes();
  bool existed = false;
  HANDLE ready = CreateOwnedMutex(readyName, &existed, error);
  if (ready == nullptr) {
    *failedName = readyName;
    return existed ? MutexVerdict::AlreadyServed : MutexVerdict::Failed;
  }
  HANDLE cancel = CreateOwnedMutex(cancelName, &existed, error);
  if (cancel == nullptr) {
    *failedName = cancelName;
    // Releasing Ready without a pipe lets a waiting monitor fail its pipe open, which
    // cancels the job, rather than wait on a mutex abandoned later.
    ReleaseMutex(ready);
    CloseHandle(ready);
    return existed ? MutexVerdict::AlreadyServed : MutexVerdict::Failed;
  }
  mutexes->ready = ready;
  mutexes->cancel = cancel;
  mutexes->readyOwned = true;
  mutexes->cancelOwned = true;
  return MutexVerdict::Created;
}

BOOL SignalReady(JobMutexes* mutexes) {
  if (!mutexes->readyOwned) return TRUE;
  if (!ReleaseMutex(mutexes->ready)) return FALSE;
  mutexes->readyOwned = false;
  return TRUE;
}

void RequestCancel(JobMutexes* mutexes) {
  if (mutexes->cancelOwned && ReleaseMutex(mutexes->cancel)) mutexes->cancelOwned = false;
  SignalReady(mutexes);
}

void CloseJobMutexes(JobMutexes* mutexes) {
  if (mutexes->cancelOwned) ReleaseMutex(mutexes->cancel);
  if (mutexes->readyOwned) ReleaseMutex(mutexes->ready);
  if (mutexes->cancel != nullptr) CloseHandle(mutexes->cancel);
  if (mutexes->ready != nullptr) CloseHandle(mutexes->ready);
  *mutexes = JobMutexes();
}

bool MonitorEndedHoldingReady(const JobMutexes& mutexes, DWORD timeoutMs) {
  if (mutexes.ready == nullptr || mutexes.readyOwned) return false;
  DWORD wait = WaitForSingleObject(mutexes.ready, timeoutMs);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
  ReleaseMutex(mutexes.ready);
  return wait == WAIT_ABANDONED;
}

HANDLE CreateJobPipe(const WideText& pipeName, DWORD* error) {
  PipeSecurity security;
  HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 kPipeBufferBytes, kPipeBufferBytes, 0, PipeOwnedByThisAccount(&security));
  if (pipe == INVALID_HANDLE_VALUE) *error = GetLastError();
  return pipe;
}

ConnectVerdict AwaitClient(HANDLE pipe, const WideText& pipeName, DWORD timeoutMs, DWORD* error,
                           const PeerGoneProbe& peerGone) {
  std::atomic<bool> connectReturned{false};
  HANDLE selfClient = INVALID_HANDLE_VALUE;
  bool gone = false;
  // The watch ends a wait that outlives the time-out, or whose client is gone,
  // by taking the one instance itself; a client that came first makes its open
  // fail with ERROR_PIPE_BUSY instead.
  BackgroundThread* watch = StartBackgroundThread([&] {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!connectReturned.load()) {
      if (!gone && peerGone && peerGone()) gone = true;
      if (gone || GetTickCount64() >= deadline) {
        selfClient = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (selfClient != INVALID_HANDLE_VALUE || GetLastError() == ERROR_PIPE_BUSY) return;
      }
      Sleep(kWatchSliceMs);
    }
  });
  if (watch == nullptr) {
    // Without the watch the wait could not end at the time-out.
    *error = GetLastError();
    return ConnectVerdict::Failed;
  }
  BOOL connected = ConnectNamedPipe(pipe, nullptr);
  DWORD connectError = connected ? 0 : GetLastError();
  connectReturned.store(true);
  JoinBackgroundThread(watch);
  if (selfClient != INVALID_HANDLE_VALUE) {
    CloseHandle(selfClient);
    *error = gone ? ERROR_BROKEN_PIPE : ERROR_TIMEOUT;
    return gone ? ConnectVerdict::PeerGone : ConnectVerdict::TimedOut;
  }
  // A client that connected before this call reports ERROR_PIPE_CONNECTED; one that also wrote
  // everything and closed already reports ERROR_NO_DATA. Both leave the stream to be read.
  if (connected || connectError == ERROR_PIPE_CONNECTED || connectError == ERROR_NO_DATA) {
    return ConnectVerdict::Connected;
  }
  *error = connectError;
  return ConnectVerdict::Failed;
}

}  // namespace hcy::ui
