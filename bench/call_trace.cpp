#include "bench/call_trace.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "bench/clock.h"

namespace hcy::bench {
namespace {

thread_local std::vector<TracedCall>* gTracedCalls = nullptr;

// The platform layer's own definition of `name`: the next one after this executable's.
template <typename Function>
Function Next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    fprintf(stderr, "halcyra_bench: the platform layer has no %s\n", name);
    abort();
  }
  return reinterpret_cast<Function>(found);
}

void Note(const char* call, long long calledNs, bool succeeded, DWORD timeoutMs = 0, DWORD result = 0) {
  if (gTracedCalls == nullptr) return;
  TracedCall traced;
  traced.call = call;
  traced.calledNs = calledNs;
  traced.returnedNs = MonotonicNs();
  traced.succeeded = succeeded;
  traced.timeoutMs = timeoutMs;
  traced.result = result;
  gTracedCalls->push_back(traced);
}

bool IsPipePath(LPCWSTR name) {
  static const char16_t kPrefix[] = u"\\\\.\\pipe\\";
  for (size_t i = 0; kPrefix[i] != 0; ++i) {
    if (name == nullptr || name[i] != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

void CallTraceStart(std::vector<TracedCall>* calls) { gTracedCalls = calls; }
void CallTraceStop() { gTracedCalls = nullptr; }

}  // namespace hcy::bench

// The exported stand-ins. Each keeps the last error the platform call set: the trace's own
// work sets none.
extern "C" {

HANDLE WINAPI OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  static const auto next = hcy::bench::Next<HANDLE (*)(DWORD, BOOL, LPCWSTR)>("OpenMutexW");
  long long called = hcy::bench::MonotonicNs();
  HANDLE opened = next(desiredAccess, inheritHandle, name);
  DWORD error = GetLastError();
  hcy::bench::Note("OpenMutexW", called, opened != nullptr);
  SetLastError(error);
  return opened;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  static const auto next = hcy::bench::Next<DWORD (*)(HANDLE, DWORD)>("WaitForSingleObject");
  long long called = hcy::bench::MonotonicNs();
  DWORD result = next(object, milliseconds);
  DWORD error = GetLastError();
  hcy::bench::Note("WaitForSingleObject", called, result == WAIT_OBJECT_0 || result == WAIT_ABANDONED, milliseconds,
              result);
  SetLastError(error);
  return result;
}

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  static const auto next =
      hcy::bench::Next<HANDLE (*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)>("CreateFileW");
  long long called = hcy::bench::MonotonicNs();
  HANDLE opened = next(fileName, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes,
                       templateFile);
  DWORD error = GetLastError();
  if (hcy::bench::IsPipePath(fileName)) hcy::bench::Note("CreateFileW", called, opened != INVALID_HANDLE_VALUE);
  SetLastError(error);
  return opened;
}

BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                 BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                 LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                 LPPROCESS_INFORMATION processInformation) {
  static const auto next =
      hcy::bench::Next<BOOL (*)(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)>("CreateProcessAsUserW");
  long long called = hcy::bench::MonotonicNs();
  BOOL started = next(token, applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                      creationFlags, environment, currentDirectory, startupInfo, processInformation);
  DWORD error = GetLastError();
  hcy::bench::Note("CreateProcessAsUserW", called, started != FALSE);
  SetLastError(error);
  return started;
}

}  // extern "C"
