#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/process/probe_fixture.h"
#include "tests/support/last_error.h"

namespace {

using hcy::test::StartedProcess;

// Starts the probe with HCY_PROBE_SLEEP_MS and HCY_PROBE_EXIT in its environment.
BOOL StartProbe(const hcy::test::ProbeRoot& probe, long sleepMs, int exitCode, StartedProcess* started) {
  std::u16string block = hcy::test::WideEnvironmentBlock(
      {"HCY_PROBE_SLEEP_MS=" + std::to_string(sleepMs), "HCY_PROBE_EXIT=" + std::to_string(exitCode)});
  return probe.Start(nullptr, probe.probe.c_str(), u" x", CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                     started);
}

enum class Ending { Exits, Terminated, Signalled };

struct EndCase {
  const char* what;
  Ending ending;
  long sleepMs;
  DWORD expected;
};

// A process that a signal ended has the exit code 0x100 + the signal; every handle to the
// process sees the same. (Exits and TerminateProcess are checked on both platforms.)
TEST(ProcessLife, WaitsAndExitCodes) {
  hcy::test::ProbeRoot probe;
  const EndCase cases[] = {
      {"killed by a signal", Ending::Signalled, 30'000, 0x100 + SIGTERM},
  };
  for (const EndCase& test : cases) {
    SCOPED_TRACE(test.what);
    StartedProcess started;
    ASSERT_TRUE(StartProbe(probe, test.sleepMs, 7, &started)) << GetLastError();
    HANDLE process = started.info.hProcess;
    HANDLE opened =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, started.info.dwProcessId);
    ASSERT_NE(opened, nullptr);
    DWORD code = 0;
    if (test.sleepMs > 0) {
      EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
      EXPECT_EQ(WaitForSingleObject(started.info.hThread, 20), WAIT_TIMEOUT);
      EXPECT_TRUE(GetExitCodeProcess(opened, &code));
      EXPECT_EQ(code, STILL_ACTIVE);
    }
    if (test.ending == Ending::Terminated) {
      EXPECT_TRUE(TerminateProcess(process, 42));
    }
    if (test.ending == Ending::Signalled) kill(pid_t(started.info.dwProcessId), SIGTERM);
    EXPECT_EQ(WaitForSingleObject(process, 10'000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(started.info.hThread, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    for (HANDLE handle : {process, opened}) {
      EXPECT_TRUE(GetExitCodeProcess(handle, &code));
      EXPECT_EQ(code, test.expected);
    }
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(process, 1));  // it has ended already
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    CloseHandle(opened);
  }
}

// On the test clock a wait with a time-out runs out in test time, not in real time.
TEST(ProcessLife, TimeOutOnTheTestClock) {
  hcy::test::ProbeRoot probe;
  StartedProcess started;
  ASSERT_TRUE(StartProbe(probe, 30'000, 0, &started)) << GetLastError();
  PlatformTestSetClock(nullptr, 0);
  struct ClearClock {
    ~ClearClock() { PlatformTestClearClock(); }
  } clearClock;
  ULONGLONG before = GetTickCount64();
  auto realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(started.info.hProcess, 30'000), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - before, 30'000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

// Wait until `condition` holds, for at most five real seconds.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Closing the handles of a process nobody waited for still reaps it: at once when it has
// ended, by the reaper when it ends later.
TEST(ProcessLife, ClosedHandlesLeaveNoZombie) {
  hcy::test::ProbeRoot probe;
  for (long sleepMs : {0L, 200L}) {
    SCOPED_TRACE(sleepMs);
    StartedProcess started;
    ASSERT_TRUE(StartProbe(probe, sleepMs, 0, &started)) << GetLastError();
    DWORD pid = started.info.dwProcessId;
    if (sleepMs == 0) {
      ASSERT_TRUE(Eventually([pid] { return hcy::test::ProcessState(pid) == 'Z'; }));
    }
    EXPECT_TRUE(CloseHandle(started.info.hThread));
    EXPECT_TRUE(CloseHandle(started.info.hProcess));
    started.info = {};
    if (sleepMs == 0) {
      EXPECT_EQ(hcy::test::ProcessState(pid), 0);
    } else {
      EXPECT_NE(hcy::test::ProcessState(pid), 0);  // still running, now the reaper's
      EXPECT_TRUE(Eventually([pid] { return hcy::test::ProcessState(pid) == 0; }));
    }
  }
}

}  // namespace
