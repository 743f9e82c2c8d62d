/*
 * Wraps six platform calls so that a job's thread leaves a timed record of them. Each wrapper gets
 * the real function to pass the call on to, and on a thread without a sink it does only that. A
 * call to be noted goes as a TracedCall through Note into the thread's CallSink. A pipe opened
 * with success puts its handle on the sink's list, and that list decides which later writes and
 * closes are traced.
 */
#include "cli/check_ui/call_trace.h"

#include <algorithm>
#include <chrono>

#include "cli/check_ui/traced_calls.h"

namespace hcy::cli {
namespace {

// Null on a thread that traces nothing. The shared pointer lets a job's thread go on using its
// sink after other holders have let go of it.
thread_local std::shared_ptr<CallSink> gSink;

constexpr size_t kHeadBytes = 32;

// The comparison is exact, case included. A name shorter than the prefix fails at its terminating
// zero, so nothing beyond its end is read.
bool IsPipePath(LPCWSTR name) {
  static const WCHAR kPrefix[] = HCY_TEXT("\\\\.\\pipe\\");
  for (size_t i = 0; kPrefix[i] != 0; ++i) {
    if (name == nullptr || name[i] != kPrefix[i]) return false;
  }
  return true;
}

// Notes `call` on the calling thread's sink, keeping the last error the platform call set.
void Note(TracedCall call) {
  // Read before anything else, since the clock, the lock and the allocations in Add may change the
  // last error that the caller is about to look at. The thread must have a sink: the wrappers
  // check that before they get here.
  DWORD error = GetLastError();
  call.returnedNs = TraceNowNs();
  gSink->Add(std::move(call));
  SetLastError(error);
}

// Holds a sink's lock for its scope.
class SinkLock {
 public:
  explicit SinkLock(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~SinkLock() { LeaveCriticalSection(lock_); }
  SinkLock(const SinkLock&) = delete;
  SinkLock& operator=(const SinkLock&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

}  // namespace

long long TraceNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CallSink::CallSink() { InitializeCriticalSection(&lock_); }

CallSink::~CallSink() { DeleteCriticalSection(&lock_); }

void CallSink::Add(TracedCall call) {
  SinkLock lock(&lock_);
  // The list of pipes is kept up even after Close, so writes and closes of a pipe are still
  // recognised then; only the notes stop.
  if (call.kind == TracedKind::kPipeOpen && call.succeeded) pipes_.push_back(call.handle);
  // The drain comes right before the pipe's close, after which Windows may hand the same
  // handle value to any other object: that one is not the pipe.
  if (call.kind == TracedKind::kPipeDrain)
    pipes_.erase(std::remove(pipes_.begin(), pipes_.end(), call.handle), pipes_.end());
  if (!closed_) calls_.push_back(std::move(call));
}

void CallSink::Close() {
  SinkLock lock(&lock_);
  closed_ = true;
}

std::vector<TracedCall> CallSink::Calls() const {
  SinkLock lock(&lock_);
  // A copy made under the lock, so the caller can go through it while the job's thread adds more
  // calls.
  return calls_;
}

bool CallSink::IsTracedPipe(HANDLE handle) const {
  SinkLock lock(&lock_);
  return std::find(pipes_.begin(), pipes_.end(), handle) != pipes_.end();
}

void TraceThreadInto(std::shared_ptr<CallSink> sink) { gSink = std::move(sink); }

void MarkStep(DWORD step, DWORD writeCount) {
  if (!gSink) return;
  TracedCall call;
  call.kind = TracedKind::kStep;
  call.calledNs = TraceNowNs();
  call.succeeded = true;
  call.result = step;
  call.bytes = writeCount;
  Note(std::move(call));
}

BOOL TracedCreateProcessAsUserW(CreateProcessAsUserWCall next, HANDLE token, LPCWSTR applicationName,
                                LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                                LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                LPPROCESS_INFORMATION processInformation) {
  if (!gSink) {
    return next(token, applicationName, commandLine, processAttributes, threadAttributes, inheritHandles, creationFlags,
                environment, currentDirectory, startupInfo, processInformation);
  }
  TracedCall call;
  call.kind = TracedKind::kProcessStart;
  // Both strings are copied before the call because CreateProcessAsUserW may write into the
  // command line buffer.
  call.text = commandLine != nullptr ? hcy::WideString(commandLine) : hcy::WideString();
  call.program = applicationName != nullptr ? hcy::WideString(applicationName) : hcy::WideString();
  call.calledNs = TraceNowNs();
  BOOL started = next(token, applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                      creationFlags, environment, currentDirectory, startupInfo, processInformation);
  call.succeeded = started != FALSE;
  call.error = started ? 0 : GetLastError();
  if (started && processInformation != nullptr) call.processId = processInformation->dwProcessId;
  Note(std::move(call));
  return started;
}

HANDLE TracedOpenMutexW(OpenMutexWCall next, DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  if (!gSink) return next(desiredAccess, inheritHandle, name);
  TracedCall call;
  call.kind = TracedKind::kMutexOpen;
  call.text = name != nullptr ? hcy::WideString(name) : hcy::WideString();
  call.calledNs = TraceNowNs();
  HANDLE opened = next(desiredAccess, inheritHandle, name);
  call.succeeded = opened != nullptr;
  call.error = opened != nullptr ? 0 : GetLastError();
  call.handle = opened;
  Note(std::move(call));
  return opened;
}

DWORD TracedWaitForSingleObject(WaitForSingleObjectCall next, HANDLE object, DWORD milliseconds) {
  if (!gSink) return next(object, milliseconds);
  TracedCall call;
  call.kind = TracedKind::kWait;
  call.handle = object;
  call.timeoutMs = milliseconds;
  call.calledNs = TraceNowNs();
  DWORD result = next(object, milliseconds);
  call.result = result;
  // An abandoned mutex counts as success because the wait still gives the thread its ownership. A
  // time-out is no success but leaves the error at 0; the result tells it from WAIT_FAILED.
  call.succeeded = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  call.error = result == WAIT_FAILED ? GetLastError() : 0;
  Note(std::move(call));
  return result;
}

HANDLE TracedCreateFileW(CreateFileWCall next, LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                         LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flagsAndAttributes,
                         HANDLE templateFile) {
  if (!gSink || !IsPipePath(fileName)) {
    return next(fileName, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes, templateFile);
  }
  TracedCall call;
  call.kind = TracedKind::kPipeOpen;
  call.text = fileName;
  call.calledNs = TraceNowNs();
  HANDLE opened =
      next(fileName, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes, templateFile);
  // Taken before the server lookup, whose own calls may change the last error. It is set again
  // ahead of Note, which then carries it through to the caller.
  DWORD error = GetLastError();
  call.succeeded = opened != INVALID_HANDLE_VALUE;
  call.error = call.succeeded ? 0 : error;
  call.handle = opened;
  // The server is read while the connection is fresh: it serves the pipe now.
  ULONG server = 0;
  // If the server's process id cannot be read, the open is still noted as a success, with process
  // id 0 and an unknown account.
  if (call.succeeded && GetNamedPipeServerProcessId(opened, &server)) {
    call.processId = server;
    call.serverAccount = ProcessAccount(server);
  }
  SetLastError(error);
  Note(std::move(call));
  return opened;
}

BOOL TracedWriteFile(WriteFileCall next, HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                     LPOVERLAPPED overlapped) {
  // Writes to handles that the sink did not see opened as pipes, such as ordinary files, pass
  // through without a note.
  if (!gSink || !gSink->IsTracedPipe(file)) return next(file, buffer, bytesToWrite, bytesWritten, overlapped);
  TracedCall call;
  call.kind = TracedKind::kPipeWrite;
  call.handle = file;
  call.bytes = bytesToWrite;
  // Only the start of the data is kept: a write of 4096 bytes leaves 32 in the head, one of 5
  // bytes leaves 5, while the full length goes into bytes.
  if (buffer != nullptr) call.head.assign(static_cast<const char*>(buffer), std::min<size_t>(bytesToWrite, kHeadBytes));
  call.calledNs = TraceNowNs();
  BOOL written = next(file, buffer, bytesToWrite, bytesWritten, overlapped);
  call.succeeded = written != FALSE;
  call.error = written ? 0 : GetLastError();
  Note(std::move(call));
  return written;
}

BOOL TracedCloseHandle(CloseHandleCall next, WriteFileCall write, HANDLE object) {
  if (gSink && gSink->IsTracedPipe(object)) {
    TracedCall call;
    call.kind = TracedKind::kPipeDrain;
    call.handle = object;
    call.calledNs = TraceNowNs();
    // The flush also returns once the program has closed its end, whose unread bytes are
    // then gone: only a program still there after the flush has read everything. (It reads
    // until the monitor's close ends the stream.)
    DWORD none = 0;
    // The empty writes send no data and only ask whether the other end is still there. The first
    // one spares the flush when the reader has already gone. They go through the function passed
    // in as `write`, not through TracedWriteFile, so they add no kPipeWrite notes.
    call.succeeded = write(object, nullptr, 0, &none, nullptr) != FALSE && FlushFileBuffers(object) != FALSE &&
                     write(object, nullptr, 0, &none, nullptr) != FALSE;
    // The chain stops at the first call that fails, so the last error belongs to that call.
    call.error = call.succeeded ? 0 : GetLastError();
    // Adding the drain also takes the handle off the sink's list. This has to happen before the
    // real close below, after which the value may be given to another object.
    Note(std::move(call));
  }
  return next(object);
}

}  // namespace hcy::cli
