#include "cli/check_ui/call_trace.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace hcy::cli {
namespace {

thread_local std::shared_ptr<CallSink> gSink;

constexpr size_t kHeadBytes = 32;

// The platform layer's own definition of `name`: the next one after this executable's.
template <typename Function>
Function Next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    fprintf(stderr, "halcyra: the platform layer has no %s\n", name);
    abort();
  }
  return reinterpret_cast<Function>(found);
}

bool IsPipePath(LPCWSTR name) {
  static const char16_t kPrefix[] = u"\\\\.\\pipe\\";
  for (size_t i = 0; kPrefix[i] != 0; ++i) {
    if (name == nullptr || name[i] != kPrefix[i]) return false;
  }
  return true;
}

// The effective user id of process `pid` (its "Uid:" line's second field), or -1.
long long ProcessUid(DWORD pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long real = 0;
    unsigned long long effective = 0;
    if (sscanf(line.c_str(), "Uid: %llu %llu", &real, &effective) == 2) return static_cast<long long>(effective);
  }
  return -1;
}

// Notes `call` on the calling thread's sink, keeping the last error the platform call set.
void Note(TracedCall call) {
  DWORD error = GetLastError();
  call.returnedNs = TraceNowNs();
  gSink->Add(std::move(call));
  SetLastError(error);
}

}  // namespace

long long TraceNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CallSink::Add(TracedCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (call.kind == TracedKind::kPipeOpen && call.succeeded) pipes_.push_back(call.handle);
  if (!closed_) calls_.push_back(std::move(call));
}

void CallSink::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

std::vector<TracedCall> CallSink::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

bool CallSink::IsTracedPipe(HANDLE handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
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

}  // namespace hcy::cli

// The exported stand-ins.
extern "C" {

BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                 BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                 LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  using hcy::cli::TracedCall;
  static const auto next =
      hcy::cli::Next<BOOL (*)(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                              LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)>("CreateProcessAsUserW");
  if (!hcy::cli::gSink) {
    return next(token, applicationName, commandLine, processAttributes, threadAttributes, inheritHandles, creationFlags,
                environment, currentDirectory, startupInfo, processInformation);
  }
  TracedCall call;
  call.kind = hcy::cli::TracedKind::kProcessStart;
  call.text = commandLine != nullptr ? std::u16string(commandLine) : std::u16string();
  call.calledNs = hcy::cli::TraceNowNs();
  BOOL started = next(token, applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                      creationFlags, environment, currentDirectory, startupInfo, processInformation);
  call.succeeded = started != FALSE;
  call.error = started ? 0 : GetLastError();
  if (started && processInformation != nullptr) call.processId = processInformation->dwProcessId;
  hcy::cli::Note(std::move(call));
  return started;
}

HANDLE WINAPI OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  using hcy::cli::TracedCall;
  static const auto next = hcy::cli::Next<HANDLE (*)(DWORD, BOOL, LPCWSTR)>("OpenMutexW");
  if (!hcy::cli::gSink) return next(desiredAccess, inheritHandle, name);
  TracedCall call;
  call.kind = hcy::cli::TracedKind::kMutexOpen;
  call.text = name != nullptr ? std::u16string(name) : std::u16string();
  call.calledNs = hcy::cli::TraceNowNs();
  HANDLE opened = next(desiredAccess, inheritHandle, name);
  call.succeeded = opened != nullptr;
  call.error = opened != nullptr ? 0 : GetLastError();
  call.handle = opened;
  hcy::cli::Note(std::move(call));
  return opened;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  using hcy::cli::TracedCall;
  static const auto next = hcy::cli::Next<DWORD (*)(HANDLE, DWORD)>("WaitForSingleObject");
  if (!hcy::cli::gSink) return next(object, milliseconds);
  TracedCall call;
  call.kind = hcy::cli::TracedKind::kWait;
  call.handle = object;
  call.timeoutMs = milliseconds;
  call.calledNs = hcy::cli::TraceNowNs();
  DWORD result = next(object, milliseconds);
  call.result = result;
  call.succeeded = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  call.error = result == WAIT_FAILED ? GetLastError() : 0;
  hcy::cli::Note(std::move(call));
  return result;
}

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  using hcy::cli::TracedCall;
  static const auto next =
      hcy::cli::Next<HANDLE (*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)>("CreateFileW");
  if (!hcy::cli::gSink || !hcy::cli::IsPipePath(fileName)) {
    return next(fileName, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes, templateFile);
  }
  TracedCall call;
  call.kind = hcy::cli::TracedKind::kPipeOpen;
  call.text = fileName;
  call.calledNs = hcy::cli::TraceNowNs();
  HANDLE opened =
      next(fileName, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes, templateFile);
  DWORD error = GetLastError();
  call.succeeded = opened != INVALID_HANDLE_VALUE;
  call.error = call.succeeded ? 0 : error;
  call.handle = opened;
  // The server is read while the connection is fresh: it serves the pipe now.
  ULONG server = 0;
  if (call.succeeded && GetNamedPipeServerProcessId(opened, &server)) {
    call.processId = server;
    call.serverUid = hcy::cli::ProcessUid(server);
  }
  SetLastError(error);
  hcy::cli::Note(std::move(call));
  return opened;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  using hcy::cli::TracedCall;
  static const auto next = hcy::cli::Next<BOOL (*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)>("WriteFile");
  if (!hcy::cli::gSink || !hcy::cli::gSink->IsTracedPipe(file)) {
    return next(file, buffer, bytesToWrite, bytesWritten, overlapped);
  }
  TracedCall call;
  call.kind = hcy::cli::TracedKind::kPipeWrite;
  call.handle = file;
  call.bytes = bytesToWrite;
  if (buffer != nullptr) {
    call.head.assign(static_cast<const char*>(buffer), std::min<size_t>(bytesToWrite, hcy::cli::kHeadBytes));
  }
  call.calledNs = hcy::cli::TraceNowNs();
  BOOL written = next(file, buffer, bytesToWrite, bytesWritten, overlapped);
  call.succeeded = written != FALSE;
  call.error = written ? 0 : GetLastError();
  hcy::cli::Note(std::move(call));
  return written;
}

BOOL WINAPI CloseHandle(HANDLE object) {
  using hcy::cli::TracedCall;
  static const auto next = hcy::cli::Next<BOOL (*)(HANDLE)>("CloseHandle");
  if (hcy::cli::gSink && hcy::cli::gSink->IsTracedPipe(object)) {
    TracedCall call;
    call.kind = hcy::cli::TracedKind::kPipeDrain;
    call.handle = object;
    call.calledNs = hcy::cli::TraceNowNs();
    // The flush also returns once the program has closed its end, whose unread bytes are
    // then gone: only a program still there after the flush has read everything. (It reads
    // until the monitor's close ends the stream.)
    static const auto write = hcy::cli::Next<BOOL (*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)>("WriteFile");
    DWORD none = 0;
    call.succeeded = write(object, nullptr, 0, &none, nullptr) != FALSE && FlushFileBuffers(object) != FALSE &&
                     write(object, nullptr, 0, &none, nullptr) != FALSE;
    call.error = call.succeeded ? 0 : GetLastError();
    hcy::cli::Note(std::move(call));
  }
  return next(object);
}

}  // extern "C"
