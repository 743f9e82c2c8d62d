#include "tests/faults/fault_loop.h"

#include <gtest/gtest.h>

#include "platform/platform_test.h"
#include "spooler/spooler.h"

namespace hcy::test {
namespace {

const WCHAR kProbeKey[] = u"SOFTWARE\\Halcyra fault probe";

// TRUE when one of `n` scratch writes meets the armed failure `error`.
bool ProbeMeetsFailure(ULONGLONG n, LONG error) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProbeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    ADD_FAILURE() << "scratch key for the write probe not created";
    return false;
  }
  const DWORD value = 1;
  bool met = false;
  for (ULONGLONG i = 0; i < n && !met; ++i) {
    met = RegSetValueExW(key, u"probe", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == error;
  }
  RegCloseKey(key);
  return met;
}

}  // namespace

ULONGLONG ForEachAllocationFailure(BOOL andEveryLater, const FaultRun& run, const FaultCheck& check) {
  for (ULONGLONG n = 1; n <= kMaxFaultRuns; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << (andEveryLater ? " and every later one" : "") << " fails");
    const ULONGLONG callsBefore = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION);
    PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, n, andEveryLater);
    run(n);
    PlatformTestFailCalls(0, 0, 0, FALSE);
    const ULONGLONG calls = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION) - callsBefore;
    check(n, calls >= n);
    if (calls < n) return n;
  }
  ADD_FAILURE() << "still allocating after " << kMaxFaultRuns << " runs";
  return kMaxFaultRuns;
}

ULONGLONG ForEachCallbackFailure(const char* callback, LONG error, const FaultRun& run, const FaultCheck& check) {
  for (ULONGLONG n = 1; n <= kMaxFaultRuns; ++n) {
    SCOPED_TRACE(testing::Message() << callback << " call " << n << " fails with " << error);
    const DWORD callsBefore = SpoolerTestRegistryCallbackCount(callback);
    EXPECT_TRUE(SpoolerTestFailRegistryCallback(callback, error, static_cast<DWORD>(n), FALSE));
    run(n);
    SpoolerTestClearFailures();
    const DWORD calls = SpoolerTestRegistryCallbackCount(callback) - callsBefore;
    check(n, calls >= n);
    if (calls < n) return n;
  }
  ADD_FAILURE() << callback << " still called after " << kMaxFaultRuns << " runs";
  return kMaxFaultRuns;
}

ULONGLONG ForEachRegistryWriteFailure(LONG error, const FaultRun& run, const FaultCheck& check) {
  for (ULONGLONG n = 1; n <= kMaxFaultRuns; ++n) {
    SCOPED_TRACE(testing::Message() << "registry write " << n << " fails with " << error);
    PlatformTestFailCalls(PLATFORM_CALLS_REGISTRY_WRITE, static_cast<DWORD>(error), n, FALSE);
    run(n);
    const bool notReached = ProbeMeetsFailure(n, error);
    PlatformTestFailCalls(0, 0, 0, FALSE);
    check(n, !notReached);
    if (notReached) return n;
  }
  ADD_FAILURE() << "still writing the registry after " << kMaxFaultRuns << " runs";
  return kMaxFaultRuns;
}

ULONGLONG ForEachCallFailure(DWORD kinds, DWORD error, BOOL andEveryLater, const FaultRun& run,
                             const FaultCheck& check, ULONGLONG attempts) {
  for (ULONGLONG n = 1; n <= kMaxFaultRuns; ++n) {
    SCOPED_TRACE(testing::Message() << "call " << n << (andEveryLater ? " and every later one" : "") << " of kinds 0x"
                                    << std::hex << kinds << std::dec << " fails with " << error);
    bool reached = false;
    for (ULONGLONG attempt = 0; attempt < attempts && !reached; ++attempt) {
      const ULONGLONG callsBefore = PlatformTestCallCount(kinds);
      PlatformTestFailCalls(kinds, error, n, andEveryLater);
      run(n);
      PlatformTestFailCalls(0, 0, 0, FALSE);
      reached = PlatformTestCallCount(kinds) - callsBefore >= n;
      check(n, reached);
    }
    if (!reached) return n;
  }
  ADD_FAILURE() << "still making calls of kinds 0x" << std::hex << kinds << " after " << std::dec << kMaxFaultRuns
                << " runs";
  return kMaxFaultRuns;
}

FailedCall LastFailedCall() {
  FailedCall call;
  char name[128] = "";
  char path[1024] = "";
  call.failed = PlatformTestLastFailedCall(name, sizeof name, path, sizeof path) != FALSE;
  call.name = name;
  call.path = path;
  return call;
}

WatchedCalls::WatchedCalls(const void* address) {
  EXPECT_TRUE(PlatformTestWatchCallsFrom(address)) << "the address lies in no module";
}

WatchedCalls::~WatchedCalls() {
  PlatformTestFailCalls(0, 0, 0, FALSE);
  PlatformTestWatchCallsFrom(nullptr);
}

}  // namespace hcy::test
