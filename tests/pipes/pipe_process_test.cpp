// Pipes between processes: the stream and both process ids across processes, and ends that
// were killed.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/pipes/pipe_test_util.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;

// One name per test, so a failed test that left an instance open cannot disturb the next.
constexpr const WCHAR* kStreamPipe = HCY_TEXT("\\\\.\\pipe\\Across-Stream");
constexpr const WCHAR* kServerPipe = HCY_TEXT("\\\\.\\pipe\\Across-KilledServer");
constexpr const WCHAR* kClientPipe = HCY_TEXT("\\\\.\\pipe\\Across-KilledClient");
constexpr char kReady = 'r';
constexpr size_t kBytes = 1u << 20;

// Waits for the child's kReady; otherwise reports the step at which the child stopped.
::testing::AssertionResult ChildReady(ChildProcess& child) {
  if (!child.started()) return ::testing::AssertionFailure() << "the child did not start";
  if (child.Receive() == kReady) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the child stopped with " << child.Kill();
}

char PatternAt(size_t i) { return char((i * 7) ^ (i >> 8)); }

class PipeProcessTest : public ::testing::Test {
 protected:
  TempFolder folder_;  // fresh named objects: in the Linux layer a machine root of its own
};

HCY_CHILD_BODY(ServeAndCheckTheStream) {
  HANDLE server = MakeServer(kStreamPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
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
  if (!GetNamedPipeClientProcessId(server, &clientPid) || clientPid != ULONG(channel.parentId)) return 3;
  DWORD end = 0;
  std::vector<char> all = ReadToEnd(server, &end);
  if (end != ERROR_BROKEN_PIPE) return 4;
  // The client's first line: the server process id it was told.
  std::string expected = std::to_string(GetCurrentProcessId()) + "\n";
  if (all.size() != expected.size() + kBytes || std::string(all.data(), expected.size()) != expected) return 5;
  for (size_t i = 0; i < kBytes; ++i) {
    if (all[expected.size() + i] != PatternAt(i)) return 6;
  }
  return CloseHandle(server) ? 0 : 7;
}

TEST_F(PipeProcessTest, StreamAndProcessIdsAcrossProcesses) {
  ChildProcess child(ServeAndCheckTheStream);
  ASSERT_TRUE(ChildReady(child));
  HANDLE client = OpenClient(kStreamPipe);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ULONG serverPid = 0;
  EXPECT_TRUE(GetNamedPipeServerProcessId(client, &serverPid));
  EXPECT_EQ(serverPid, ULONG(child.id()));
  std::vector<char> data(kBytes);
  for (size_t i = 0; i < kBytes; ++i) data[i] = PatternAt(i);
  EXPECT_EQ(WriteError(client, std::to_string(serverPid) + "\n"), 0u);
  EXPECT_EQ(WriteError(client, data.data(), DWORD(data.size())), 0u);
  CloseHandle(client);
  EXPECT_EQ(child.Join(), 0);
}

HCY_CHILD_BODY(ServeTheFirstInstance) {
  // Room for a second instance: only the first-instance flag refuses the test's.
  HANDLE server = MakeServer(kServerPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, 2);
  if (server == INVALID_HANDLE_VALUE) return 1;
  channel.Send(kReady);
  channel.Receive();
  return 0;
}

TEST_F(PipeProcessTest, KilledServerLeavesNoPipe) {
  ChildProcess child(ServeTheFirstInstance);
  ASSERT_TRUE(ChildReady(child));
  // Wine 8 ignores FILE_FLAG_FIRST_PIPE_INSTANCE (and this test would leave a pipe behind).
  if (!RunningOnWine()) {
    EXPECT_EQ(ErrorOf(MakeServer(kServerPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, 2)),
              DWORD(ERROR_ACCESS_DENIED));
  }
  child.Kill();
  EXPECT_EQ(ErrorOf(OpenClient(kServerPipe)), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE again = MakeServer(kServerPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

HCY_CHILD_BODY(WriteThenWait) {
  HANDLE client = OpenClient(kClientPipe);
  if (client == INVALID_HANDLE_VALUE || WriteError(client, "before the end") != 0) return 1;
  channel.Send(kReady);
  channel.Receive();
  return 0;
}

TEST_F(PipeProcessTest, KilledClientEndsTheStream) {
  HANDLE server = MakeServer(kClientPipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ChildProcess child(WriteThenWait);
  ASSERT_TRUE(ChildReady(child));
  child.Kill();
  std::string got;
  EXPECT_EQ(ReadError(server, &got), 0u);
  EXPECT_EQ(got, "before the end");
  EXPECT_EQ(ReadError(server, &got), DWORD(ERROR_BROKEN_PIPE));
  EXPECT_EQ(WriteError(server, nullptr, 0), DWORD(ERROR_NO_DATA));
  EXPECT_EQ(WriteError(server, "anyone?"), DWORD(ERROR_NO_DATA));
  CloseHandle(server);
}

}  // namespace
