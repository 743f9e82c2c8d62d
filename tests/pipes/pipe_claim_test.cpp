// A client killed inside its open of a pipe, after it took the free instance and before the
// open was done: the instance is free again, so the next client gets it and a server's
// ConnectNamedPipe goes on waiting for that client, as with a client that never came.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_test.h"
#include "tests/pipes/claiming_client.h"
#include "tests/pipes/pipe_test_util.h"
#include "tests/support/temp_machine_root.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\Claimed";
constexpr char kGo = 'g';
constexpr ClaimStep kSteps[] = {ClaimStep::Claimed, ClaimStep::SocketConnected, ClaimStep::GenerationSent};

// Set before each child starts; the child, a fork of the test, reads its own copy.
ClaimStep gStep = ClaimStep::Claimed;

HCY_CHILD_BODY(ClientKilledMidClaim) { return TakeInstanceAndStop(channel, kPipe, gStep); }

// Restores the real clock when the test ends, also when it fails.
struct TestClock {
  TestClock() { PlatformTestSetClock(nullptr, 0); }
  ~TestClock() { PlatformTestClearClock(); }
};

// ConnectNamedPipe of `server` on a thread of its own. The server handle is closed when
// this goes, which also ends a wait that is still going on, before the thread is joined.
class ConnectOnThread {
 public:
  explicit ConnectOnThread(HANDLE server) : server_(server) {
    thread_ = std::thread([this] { result_.set_value(ErrorOf(ConnectNamedPipe(server_, nullptr))); });
    returned_ = result_.get_future().share();
  }
  ~ConnectOnThread() {
    CloseHandle(server_);
    thread_.join();
  }
  bool ReturnedWithin(std::chrono::milliseconds time) { return returned_.wait_for(time) == std::future_status::ready; }
  DWORD Error() { return returned_.get(); }

 private:
  HANDLE server_;
  std::promise<DWORD> result_;
  std::shared_future<DWORD> returned_;
  std::thread thread_;
};

void ExpectTransfer(HANDLE client, HANDLE server) {
  EXPECT_EQ(WriteError(client, "after the kill"), 0u);
  std::string got;
  EXPECT_EQ(ReadError(server, &got), 0u);
  EXPECT_EQ(got, "after the kill");
}

const char* StepName(ClaimStep step) {
  switch (step) {
    case ClaimStep::Claimed:
      return "claimed";
    case ClaimStep::SocketConnected:
      return "socket connected";
    case ClaimStep::GenerationSent:
      return "generation sent";
  }
  return "?";
}

class PipeClaimTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

TEST_F(PipeClaimTest, TheNextClientGetsTheInstanceOfAClientKilledMidClaim) {
  TestClock clock;
  for (ClaimStep step : kSteps) {
    SCOPED_TRACE(StepName(step));
    HANDLE server = MakeServer(kPipe);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    gStep = step;
    {
      ChildProcess child(ClientKilledMidClaim);
      ASSERT_TRUE(child.started());
      child.Send(kGo);
      ASSERT_EQ(child.Receive(), kStoppedMidClaim) << "the child stopped with " << child.Kill();
      child.Kill();
    }
    // Free at once: a wait for a free instance ends before its time-out.
    ULONGLONG before = GetTickCount64();
    EXPECT_EQ(ErrorOf(WaitNamedPipeW(kPipe, 5000)), 0u);
    EXPECT_LT(GetTickCount64() - before, 5000u);
    HANDLE client = OpenClient(kPipe);
    if (client == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "the next client could not open the pipe: " << GetLastError();
      CloseHandle(server);
      return;
    }
    EXPECT_EQ(ErrorOf(ConnectNamedPipe(server, nullptr)), DWORD(ERROR_PIPE_CONNECTED));
    ExpectTransfer(client, server);
    CloseHandle(client);
    CloseHandle(server);
  }
}

TEST_F(PipeClaimTest, AServerWaitingThroughTheKillTakesTheNextClient) {
  for (ClaimStep step : kSteps) {
    SCOPED_TRACE(StepName(step));
    HANDLE server = MakeServer(kPipe);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    gStep = step;
    // The child is started before the waiting thread, so the fork copies no thread.
    ChildProcess child(ClientKilledMidClaim);
    ASSERT_TRUE(child.started());
    ConnectOnThread waiting(server);
    child.Send(kGo);
    ASSERT_EQ(child.Receive(), kStoppedMidClaim) << "the child stopped with " << child.Kill();
    child.Kill();
    EXPECT_FALSE(waiting.ReturnedWithin(std::chrono::milliseconds(50))) << "error " << waiting.Error();
    HANDLE client = OpenClient(kPipe);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << "the next client could not open the pipe: " << GetLastError();
    ASSERT_TRUE(waiting.ReturnedWithin(std::chrono::seconds(10)));
    EXPECT_EQ(waiting.Error(), 0u);
    ExpectTransfer(client, server);
    CloseHandle(client);
  }
}

}  // namespace
