// The UI program's wait for its monitor when the monitor is killed while it opens the job
// pipe (it took the pipe's instance but never finished the open): the wait still ends at
// the UI program's time-out, with the instance taken by the program's own connection.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_test.h"
#include "tests/pipes/claiming_client.h"
#include "tests/support/temp_machine_root.h"
#include "tests/sync/child_process.h"
#include "ui/rendezvous.h"

namespace {

using namespace hcy::test;

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\WJXMonUI-20261222101112123";
constexpr DWORD kTimeOutMs = 5000;

HCY_CHILD_BODY(MonitorKilledOpeningThePipe) { return TakeInstanceAndStop(channel, kPipe, ClaimStep::Claimed); }

// Restores the real clock when the test ends, also when it fails.
struct TestClock {
  TestClock() { PlatformTestSetClock(nullptr, 0); }
  ~TestClock() { PlatformTestClearClock(); }
};

TEST(UiRendezvousClaim, TheWaitEndsAtItsTimeOutWhenTheMonitorIsKilledOpeningThePipe) {
  TempMachineRoot root;
  TestClock clock;
  DWORD error = 0;
  HANDLE server = hcy::ui::CreateJobPipe(kPipe, &error);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << error;
  {
    ChildProcess monitor(MonitorKilledOpeningThePipe);
    ASSERT_TRUE(monitor.started());
    monitor.Send('g');
    ASSERT_EQ(monitor.Receive(), kStoppedMidClaim) << "the child stopped with " << monitor.Kill();
    monitor.Kill();
  }

  ULONGLONG before = GetTickCount64();
  std::promise<hcy::ui::ConnectVerdict> verdict;
  std::future<hcy::ui::ConnectVerdict> ended = verdict.get_future();
  std::thread waiting([&] { verdict.set_value(hcy::ui::AwaitClient(server, kPipe, kTimeOutMs, &error)); });
  // On the test clock the time-out passes in a few real milliseconds. A wait that outlives
  // this is ended by closing the pipe, so the test fails instead of hanging.
  bool endedByItself = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!endedByItself) CloseHandle(server);
  waiting.join();
  ASSERT_TRUE(endedByItself) << "the wait went on past its time-out";
  EXPECT_EQ(ended.get(), hcy::ui::ConnectVerdict::TimedOut);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(GetTickCount64() - before, kTimeOutMs);
  CloseHandle(server);
}

}  // namespace
