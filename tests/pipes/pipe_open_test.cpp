// Creating and opening pipes: names, instance limits, directions, busy instances and
// waiting for a free one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/platform.h"
#include "tests/pipes/pipe_test_util.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"
#include "tests/sync/test_thread.h"

namespace {

using namespace hcy::test;

// Every test gets fresh named objects: in the Linux layer a machine root of its own.
class PipeOpenTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  const WideString pipeName_ = PipeNameOfThisTest("Jobs");
  const WCHAR* const pipe_ = pipeName_.c_str();
};

// Refuses `name` with these modes and `error`, and leaves no pipe behind.
void ExpectRefused(const WCHAR* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD error) {
  SCOPED_TRACE(testing::Message() << Narrow(name) << " openMode " << openMode << " pipeMode " << pipeMode << " max "
                                  << maxInstances);
  SetLastError(0);
  HANDLE made = CreateNamedPipeW(name, openMode, pipeMode, maxInstances, 0, 0, 0, nullptr);
  EXPECT_EQ(made, INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(error);
  if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
}

TEST_F(PipeOpenTest, ServerArgumentsAreChecked) {
  struct Case {
    const WCHAR* name;
    DWORD openMode;
    DWORD pipeMode;
    DWORD maxInstances;
    DWORD error;
  };
  const Case cases[] = {
      {HCY_TEXT("C:\\pipe\\x"), PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
      {pipe_, 0, 0, 1, ERROR_INVALID_PARAMETER},
      {pipe_, PIPE_ACCESS_DUPLEX, PIPE_READMODE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) ExpectRefused(c.name, c.openMode, c.pipeMode, c.maxInstances, c.error);
  EXPECT_EQ(ErrorOf(OpenClient(pipe_)), DWORD(ERROR_FILE_NOT_FOUND));
}

// What Windows refuses and Wine 8 takes: an instance limit outside 1 to 255, and the pipe
// folder itself as a server's name (Wine fails it with ERROR_INVALID_HANDLE).
TEST_F(PipeOpenTest, ServerArgumentsWineTakes) {
  if (RunningOnWine()) GTEST_SKIP() << "Wine takes any instance limit and misreports an empty name";
  ExpectRefused(pipe_, PIPE_ACCESS_DUPLEX, 0, 0, ERROR_INVALID_PARAMETER);
  ExpectRefused(pipe_, PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES + 1, ERROR_INVALID_PARAMETER);
  ExpectRefused(HCY_TEXT("\\\\.\\pipe\\"), PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME);
  EXPECT_EQ(ErrorOf(OpenClient(pipe_)), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(PipeOpenTest, ClientFindsNoServer) {
  EXPECT_EQ(ErrorOf(OpenClient(pipe_)), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE server = MakeServer(pipe_);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(server));
  // The name went with its last instance.
  EXPECT_EQ(ErrorOf(OpenClient(pipe_)), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(PipeOpenTest, FirstInstanceFlagRefusesAnExistingPipe) {
  if (RunningOnWine()) GTEST_SKIP() << "Wine 8 ignores FILE_FLAG_FIRST_PIPE_INSTANCE";
  const DWORD first = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE server = MakeServer(pipe_, first, 2);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(MakeServer(pipe_, first, 2)), DWORD(ERROR_ACCESS_DENIED));
  // Without the flag the second instance is welcome.
  HANDLE second = MakeServer(pipe_, PIPE_ACCESS_DUPLEX, 2);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  CloseHandle(server);
  // Once every instance is closed the name is free for a first instance again.
  HANDLE again = MakeServer(pipe_, first, 2);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST_F(PipeOpenTest, InstancesFollowTheFirstInstance) {
  HANDLE first = MakeServer(pipe_, PIPE_ACCESS_DUPLEX, 2);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(MakeServer(pipe_, PIPE_ACCESS_INBOUND, 2)), DWORD(ERROR_ACCESS_DENIED));
  // Wine 8 takes an instance with another limit than the first's.
  if (!RunningOnWine()) {
    EXPECT_EQ(ErrorOf(MakeServer(pipe_, PIPE_ACCESS_DUPLEX, 3)), DWORD(ERROR_ACCESS_DENIED));
  }
  HANDLE second = MakeServer(pipe_, PIPE_ACCESS_DUPLEX, 2);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(MakeServer(pipe_, PIPE_ACCESS_DUPLEX, 2)), DWORD(ERROR_PIPE_BUSY));

  // Each client takes one free instance; a third finds none.
  HANDLE a = OpenClient(pipe_);
  HANDLE b = OpenClient(pipe_);
  EXPECT_NE(a, INVALID_HANDLE_VALUE);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(OpenClient(pipe_)), DWORD(ERROR_PIPE_BUSY));
  // Closing a client does not free its instance: the server still has to disconnect.
  CloseHandle(a);
  EXPECT_EQ(ErrorOf(OpenClient(pipe_)), DWORD(ERROR_PIPE_BUSY));
  CloseHandle(b);
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(PipeOpenTest, ClientAccessMustFitTheDirection) {
  struct Case {
    DWORD direction;
    DWORD access;
    DWORD error;
  };
  const Case cases[] = {
      {PIPE_ACCESS_INBOUND, GENERIC_READ, ERROR_ACCESS_DENIED},
      {PIPE_ACCESS_INBOUND, GENERIC_WRITE, 0},
      {PIPE_ACCESS_INBOUND, kReadWrite, ERROR_ACCESS_DENIED},
      {PIPE_ACCESS_OUTBOUND, GENERIC_READ, 0},
      {PIPE_ACCESS_OUTBOUND, GENERIC_WRITE, ERROR_ACCESS_DENIED},
      {PIPE_ACCESS_OUTBOUND, kReadWrite, ERROR_ACCESS_DENIED},
      {PIPE_ACCESS_DUPLEX, GENERIC_READ, 0},
      {PIPE_ACCESS_DUPLEX, GENERIC_WRITE, 0},
      {PIPE_ACCESS_DUPLEX, kReadWrite, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << " access " << std::hex << c.access);
    HANDLE server = MakeServer(pipe_, c.direction);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = OpenClient(pipe_, c.access);
    EXPECT_EQ(ErrorOf(client), c.error);
    if (client != INVALID_HANDLE_VALUE) {
      // The client moves bytes only the ways its access allows; the server likewise.
      bool clientWrites = (c.access & GENERIC_WRITE) != 0;
      bool serverWrites = (c.direction & PIPE_ACCESS_OUTBOUND) != 0;
      EXPECT_EQ(WriteError(client, "x"), clientWrites ? 0 : DWORD(ERROR_ACCESS_DENIED));
      EXPECT_EQ(WriteError(server, "y"), serverWrites ? 0 : DWORD(ERROR_ACCESS_DENIED));
      std::string got;
      if (clientWrites) {
        EXPECT_EQ(ReadError(server, &got), 0u);
        EXPECT_EQ(got, "x");
      } else if (!(c.direction & PIPE_ACCESS_INBOUND)) {
        EXPECT_EQ(ReadError(server, &got), DWORD(ERROR_ACCESS_DENIED));
      }
      if (!(c.access & GENERIC_READ)) {
        EXPECT_EQ(ReadError(client, &got), DWORD(ERROR_ACCESS_DENIED));
      } else if (serverWrites) {
        EXPECT_EQ(ReadError(client, &got), 0u);
        EXPECT_EQ(got, "y");
      }
      CloseHandle(client);
    }
    CloseHandle(server);
  }
}

TEST_F(PipeOpenTest, NamesIgnoreCase) {
  HANDLE server = MakeServer(HCY_TEXT("\\\\.\\pipe\\Drucker-\u00C4rger"));
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenClient(HCY_TEXT("\\\\.\\PIPE\\drucker-\u00E4RGER"));
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(client), DWORD(FILE_TYPE_PIPE));
  EXPECT_EQ(GetFileType(server), DWORD(FILE_TYPE_PIPE));
  CloseHandle(client);
  CloseHandle(server);
}




TEST_F(PipeOpenTest, WaitNamedPipeWaitsForAFreeInstance) {
  EXPECT_EQ(ErrorOf(WaitNamedPipeW(pipe_, 1000)), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE first = MakeServer(pipe_, PIPE_ACCESS_DUPLEX, 2);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WaitNamedPipeW(pipe_, 0));
  HANDLE client = OpenClient(pipe_);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // Busy: the wait runs out.
  const DWORD kSemTimeout = 121;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf(WaitNamedPipeW(pipe_, 30)), kSemTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  // A waiter is let through once a free instance appears.
  std::atomic<DWORD> waited{0xBAD};
  TestThread waiter([&] { waited = ErrorOf(WaitNamedPipeW(pipe_, 10'000)); });
  EXPECT_FALSE(waiter.Finished(30));
  HANDLE second = MakeServer(pipe_, PIPE_ACCESS_DUPLEX, 2);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  waiter.Join();
  EXPECT_EQ(waited.load(), 0u);
  CloseHandle(second);
  CloseHandle(client);
  CloseHandle(first);
}

// A pipe's whole name is at most 256 characters. Names of that size whose host form is too
// long for a file name stay two pipes all the same.
TEST_F(PipeOpenTest, LongNames) {
  const WideString prefix = HCY_TEXT("\\\\.\\pipe\\");
  WideString base = prefix + WideString(256 - prefix.size() - 1, WCHAR(0x00E9));
  WideString one = base + HCY_TEXT("1");
  WideString two = base + HCY_TEXT("2");
  HANDLE server = MakeServer(one.c_str());
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(ErrorOf(OpenClient(two.c_str())), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE client = OpenClient(one.c_str());
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  CloseHandle(client);
  CloseHandle(server);

  // Wine 8 creates a server of 257 characters (one of 310 it refuses) that no client finds.
  if (RunningOnWine()) GTEST_SKIP() << "Wine's limit on pipe names is not Windows' 256 characters";
  WideString tooLong = base + HCY_TEXT("12");
  ExpectRefused(tooLong.c_str(), PIPE_ACCESS_DUPLEX, 0, 1, ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(ErrorOf(OpenClient(tooLong.c_str())), DWORD(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(PipeOpenTest, BadHandlesAndEnds) {
  ULONG pid = 0;
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(nullptr, nullptr)), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ErrorOf(GetNamedPipeServerProcessId(INVALID_HANDLE_VALUE, &pid)), DWORD(ERROR_INVALID_HANDLE));
  HANDLE server = MakeServer(pipe_);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenClient(pipe_);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // Only a server end listens and disconnects.
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(client, nullptr)), DWORD(ERROR_INVALID_FUNCTION));
  // Wine 8 answers a client's DisconnectNamedPipe with ERROR_NOT_SUPPORTED.
  if (!RunningOnWine()) {
    EXPECT_EQ(ErrorOf(DisconnectNamedPipe(client)), DWORD(ERROR_INVALID_FUNCTION));
  }
  CloseHandle(client);
  CloseHandle(server);
  EXPECT_EQ(ErrorOf(DisconnectNamedPipe(server)), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
