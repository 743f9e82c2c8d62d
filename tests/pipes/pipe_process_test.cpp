// Pipes between processes: the stream and both process ids across a fork, ends that were
// killed, and what another user's process may reach.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/pipes/pipe_test_util.h"
#include "tests/support/temp_machine_root.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\Across";
constexpr char kReady = 'r';
constexpr char kGo = 'g';

// Waits for the child's kReady; otherwise reports the step at which the child stopped.
::testing::AssertionResult ChildReady(ChildProcess& child) {
  if (!child.started()) return ::testing::AssertionFailure() << "the child did not start";
  if (child.Receive() == kReady) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the child stopped with " << child.Kill();
}

char PatternAt(size_t i) { return char((i * 7) ^ (i >> 8)); }

class PipeProcessTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

TEST_F(PipeProcessTest, StreamAndProcessIdsAcrossProcesses) {
  constexpr size_t kBytes = 1u << 20;
  ChildProcess child([](const ChildChannel& channel) {
    HANDLE server = MakeServer(kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (server == INVALID_HANDLE_VALUE) return 1;
    channel.Send(kReady);
    // The client may have written everything and closed before this call (ERROR_NO_DATA);
    // its bytes are there to read all the same.
    if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
        GetLastError() != ERROR_NO_DATA) {
      fprintf(stderr, "ConnectNamedPipe failed with %u\n", unsigned(GetLastError()));
      return 2;
    }
    ULONG clientPid = 0;
    if (!GetNamedPipeClientProcessId(server, &clientPid) || clientPid != ULONG(getppid())) return 3;
    DWORD end = 0;
    std::vector<char> all = ReadToEnd(server, &end);
    if (end != ERROR_BROKEN_PIPE) return 4;
    // The client's first line: the server process id it was told.
    std::string expected = std::to_string(getpid()) + "\n";
    if (all.size() != expected.size() + kBytes || std::string(all.data(), expected.size()) != expected) return 5;
    for (size_t i = 0; i < kBytes; ++i) {
      if (all[expected.size() + i] != PatternAt(i)) return 6;
    }
    return CloseHandle(server) ? 0 : 7;
  });
  ASSERT_TRUE(ChildReady(child));
  HANDLE client = OpenClient(kPipe);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ULONG serverPid = 0;
  EXPECT_TRUE(GetNamedPipeServerProcessId(client, &serverPid));
  EXPECT_NE(serverPid, GetCurrentProcessId());
  std::vector<char> data(kBytes);
  for (size_t i = 0; i < kBytes; ++i) data[i] = PatternAt(i);
  EXPECT_EQ(WriteError(client, std::to_string(serverPid) + "\n"), 0u);
  EXPECT_EQ(WriteError(client, data.data(), DWORD(data.size())), 0u);
  CloseHandle(client);
  EXPECT_EQ(child.Join(), 0);
}

TEST_F(PipeProcessTest, KilledServerLeavesNoPipe) {
  ChildProcess child([](const ChildChannel& channel) {
    HANDLE server = MakeServer(kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (server == INVALID_HANDLE_VALUE) return 1;
    channel.Send(kReady);
    channel.Receive();
    return 0;
  });
  ASSERT_TRUE(ChildReady(child));
  EXPECT_EQ(ErrorOf(MakeServer(kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE)), DWORD(ERROR_ACCESS_DENIED));
  child.Kill();
  EXPECT_EQ(ErrorOf(OpenClient(kPipe)), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE again = MakeServer(kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST_F(PipeProcessTest, KilledClientEndsTheStream) {
  HANDLE server = MakeServer(kPipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ChildProcess child([](const ChildChannel& channel) {
    HANDLE client = OpenClient(kPipe);
    if (client == INVALID_HANDLE_VALUE || WriteError(client, "before the end") != 0) return 1;
    channel.Send(kReady);
    channel.Receive();
    return 0;
  });
  ASSERT_TRUE(ChildReady(child));
  child.Kill();
  std::string got;
  EXPECT_EQ(ReadError(server, &got), 0u);
  EXPECT_EQ(got, "before the end");
  EXPECT_EQ(ReadError(server, &got), DWORD(ERROR_BROKEN_PIPE));
  EXPECT_EQ(WriteError(server, "anyone?"), DWORD(ERROR_NO_DATA));
  CloseHandle(server);
}

// A user's pipe is reached by that user and root only; a client learns who serves it.
TEST_F(PipeProcessTest, AnotherUsersPipe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The folders leading to objects/pipe let the other user through, so only the pipe's
  // own folder decides.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  constexpr const char16_t* kRootsPipe = u"\\\\.\\pipe\\RootOnly";
  constexpr const char16_t* kTheirPipe = u"\\\\.\\pipe\\Theirs";
  HANDLE mine = MakeServer(kRootsPipe, PIPE_ACCESS_DUPLEX, 2);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);

  ChildProcess child([=](const ChildChannel& channel) {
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
  });
  ASSERT_TRUE(ChildReady(child));
  HANDLE client = OpenClient(kTheirPipe);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  // S-1-5-21-0-0-0-1234: the account the child switched to.
  const std::vector<BYTE> user1234 = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0xD2, 0x04, 0, 0};
  EXPECT_EQ(PipeOwner(client), user1234);
  EXPECT_EQ(WriteError(client, "from root"), 0u);
  child.Send(kGo);
  EXPECT_EQ(child.Join(), 0);
  CloseHandle(client);
  CloseHandle(mine);
}

}  // namespace
