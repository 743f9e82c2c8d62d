// Pipes in the Linux layer alone: a machine root whose path does not fit a socket address,
// waits on the test clock, and the pipe's folder as the access check between users.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_test.h"
#include "tests/pipes/pipe_test_util.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\Jobs";
constexpr const char16_t* kRootsPipe = u"\\\\.\\pipe\\RootOnly";
constexpr const char16_t* kTheirPipe = u"\\\\.\\pipe\\Theirs";
constexpr char kReady = 'r';
constexpr char kGo = 'g';

class PipeLinuxTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

TEST_F(PipeLinuxTest, MachineRootLongerThanASocketAddress) {
  std::string longRoot = root_.path() + "/" + std::string(120, 'r');
  ASSERT_GT(longRoot.size(), 108u);
  ASSERT_TRUE(PlatformSetMachineRoot(longRoot.c_str()));
  HANDLE server = MakeServer(kPipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenClient(kPipe);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteError(client, "through a long root"), 0u);
  std::string got;
  EXPECT_EQ(ReadError(server, &got), 0u);
  EXPECT_EQ(got, "through a long root");
  CloseHandle(client);
  CloseHandle(server);
}

// The layer's pipes are byte streams behind synchronous handles; and a name that is not
// below \\.\pipe\ is refused as no pipe name at all (Windows would look the name up
// among its devices).
TEST_F(PipeLinuxTest, WhatTheLayerDoesNotOffer) {
  struct Case {
    const char16_t* name;
    DWORD openMode;
    DWORD pipeMode;
    DWORD error;
  };
  const Case cases[] = {
      {kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, ERROR_NOT_SUPPORTED},
      {kPipe, PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, ERROR_NOT_SUPPORTED},
      {kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, ERROR_NOT_SUPPORTED},
      {u"\\\\.\\pipes\\x", PIPE_ACCESS_DUPLEX, 0, ERROR_INVALID_NAME},
      {u"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, 0, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "openMode " << c.openMode << " pipeMode " << c.pipeMode);
    SetLastError(0);
    EXPECT_EQ(CreateNamedPipeW(c.name, c.openMode, c.pipeMode, 1, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(c.error);
  }
  EXPECT_EQ(ErrorOf(OpenClient(kPipe)), DWORD(ERROR_FILE_NOT_FOUND));
  // Windows opens the folder of all pipes by this name; the layer has no such object.
  EXPECT_EQ(ErrorOf(OpenClient(u"\\\\.\\pipe\\")), DWORD(ERROR_INVALID_NAME));
}

// Restores the real clock when the test ends, also when it fails.
struct TestClock {
  TestClock() { PlatformTestSetClock(nullptr, 0); }
  ~TestClock() { PlatformTestClearClock(); }
};

TEST_F(PipeLinuxTest, WaitNamedPipeRunsOutOnTheTestClock) {
  TestClock clock;
  HANDLE server = MakeServer(kPipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenClient(kPipe);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // Busy: the wait runs out on the test clock, which only Sleep moves.
  ULONGLONG before = GetTickCount64();
  const DWORD kSemTimeout = 121;
  EXPECT_EQ(ErrorOf(WaitNamedPipeW(kPipe, 5000)), kSemTimeout);
  EXPECT_GE(GetTickCount64() - before, 5000u);
  CloseHandle(client);
  CloseHandle(server);
}

HCY_CHILD_BODY(OtherUserServesItsOwnPipe) {
  if (setgid(1234) != 0 || setuid(1234) != 0) return 1;
  if (ErrorOf(OpenClient(kRootsPipe)) != ERROR_ACCESS_DENIED) return 2;
  if (ErrorOf(MakeServer(kRootsPipe, PIPE_ACCESS_DUPLEX, 2)) != ERROR_ACCESS_DENIED) return 3;
  HANDLE theirs = MakeServer(kTheirPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
  if (theirs == INVALID_HANDLE_VALUE) return 4;
  channel.Send(kReady);
  if (!ConnectNamedPipe(theirs, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 5;
  std::string got;
  if (ReadError(theirs, &got) != 0 || got != "from root") return 6;
  channel.Receive();
  return 0;
}

// A user's pipe is reached by that user and root only; a client learns who serves it.
TEST_F(PipeLinuxTest, AnotherUsersPipe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The folders leading to objects/pipe let the other user through, so only the pipe's
  // own folder decides.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  HANDLE mine = MakeServer(kRootsPipe, PIPE_ACCESS_DUPLEX, 2);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);

  ChildProcess child(OtherUserServesItsOwnPipe);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), kReady) << "the child stopped with " << child.Kill();
  HANDLE client = OpenClient(kTheirPipe);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  // S-1-5-21-0-0-0-1234: the account the child switched to.
  const std::vector<BYTE> user1234 = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0xD2, 0x04, 0, 0};
  EXPECT_EQ(PipeOwner(client), user1234);
  // The server's process, opened by its id, has a token of that account, not of this one.
  ULONG serverId = 0;
  ASSERT_TRUE(GetNamedPipeServerProcessId(client, &serverId));
  EXPECT_NE(serverId, GetCurrentProcessId());
  HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
  ASSERT_NE(server, nullptr) << GetLastError();
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(server, TOKEN_QUERY, &token)) << GetLastError();
  EXPECT_EQ(TokenSid(token, TokenUser), user1234);
  CloseHandle(token);
  CloseHandle(server);
  EXPECT_EQ(WriteError(client, "from root"), 0u);
  child.Send(kGo);
  EXPECT_EQ(child.Join(), 0);
  CloseHandle(client);
  CloseHandle(mine);
}

}  // namespace
