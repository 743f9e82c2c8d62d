// Creating and opening pipes: names, instance limits, directions, busy instances, waiting
// for a free one, and a machine root whose path does not fit a socket address.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_test.h"
#include "tests/pipes/pipe_test_util.h"
#include "tests/support/temp_machine_root.h"

namespace {

using namespace hcy::test;

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\Jobs";

class PipeOpenTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

TEST_F(PipeOpenTest, ServerArgumentsAreChecked) {
  struct Case {
    const char16_t* name;
    DWORD openMode;
    DWORD pipeMode;
    DWORD maxInstances;
    DWORD error;
  };
  const Case cases[] = {
      {u"\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
      {u"\\\\.\\pipes\\x", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
      {u"C:\\pipe\\x", PIPE_ACCESS_DUPLEX, 0, 1, ERROR_INVALID_NAME},
      {kPipe, 0, 0, 1, ERROR_INVALID_PARAMETER},
      {kPipe, PIPE_ACCESS_DUPLEX, 0, 0, ERROR_INVALID_PARAMETER},
      {kPipe, PIPE_ACCESS_DUPLEX, 0, 256, ERROR_INVALID_PARAMETER},
      {kPipe, PIPE_ACCESS_DUPLEX, PIPE_READMODE_MESSAGE, 1, ERROR_INVALID_PARAMETER},
      {kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, ERROR_NOT_SUPPORTED},
      {kPipe, PIPE_ACCESS_DUPLEX, PIPE_NOWAIT, 1, ERROR_NOT_SUPPORTED},
      {kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "openMode " << c.openMode << " pipeMode " << c.pipeMode << " max "
                                    << c.maxInstances);
    SetLastError(0);
    EXPECT_EQ(CreateNamedPipeW(c.name, c.openMode, c.pipeMode, c.maxInstances, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // None of the refused calls left a pipe behind.
  EXPECT_EQ(ErrorOf(OpenClient(kPipe)), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(PipeOpenTest, ClientFindsNoServer) {
  EXPECT_EQ(ErrorOf(OpenClient(kPipe)), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE server = MakeServer(kPipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(server));
  // The name went with its last instance.
  EXPECT_EQ(ErrorOf(OpenClient(kPipe)), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ErrorOf(OpenClient(u"\\\\.\\pipe\\")), DWORD(ERROR_INVALID_NAME));
}

TEST_F(PipeOpenTest, FirstInstanceFlagRefusesAnExistingPipe) {
  const DWORD first = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE server = MakeServer(kPipe, first, 2);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(MakeServer(kPipe, first, 2)), DWORD(ERROR_ACCESS_DENIED));
  // Without the flag the second instance is welcome.
  HANDLE second = MakeServer(kPipe, PIPE_ACCESS_DUPLEX, 2);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  CloseHandle(server);
  // Once every instance is closed the name is free for a first instance again.
  HANDLE again = MakeServer(kPipe, first, 2);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST_F(PipeOpenTest, InstancesFollowTheFirstInstance) {
  HANDLE first = MakeServer(kPipe, PIPE_ACCESS_DUPLEX, 2);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(MakeServer(kPipe, PIPE_ACCESS_DUPLEX, 3)), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ErrorOf(MakeServer(kPipe, PIPE_ACCESS_INBOUND, 2)), DWORD(ERROR_ACCESS_DENIED));
  HANDLE second = MakeServer(kPipe, PIPE_ACCESS_DUPLEX, 2);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(MakeServer(kPipe, PIPE_ACCESS_DUPLEX, 2)), DWORD(ERROR_PIPE_BUSY));

  // Each client takes one free instance; a third finds none.
  HANDLE a = OpenClient(kPipe);
  HANDLE b = OpenClient(kPipe);
  EXPECT_NE(a, INVALID_HANDLE_VALUE);
  EXPECT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(OpenClient(kPipe)), DWORD(ERROR_PIPE_BUSY));
  // Closing a client does not free its instance: the server still has to disconnect.
  CloseHandle(a);
  EXPECT_EQ(ErrorOf(OpenClient(kPipe)), DWORD(ERROR_PIPE_BUSY));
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
    HANDLE server = MakeServer(kPipe, c.direction);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    HANDLE client = OpenClient(kPipe, c.access);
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
  HANDLE server = MakeServer(u"\\\\.\\pipe\\Drucker-\u00C4rger");
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenClient(u"\\\\.\\PIPE\\drucker-\u00E4RGER");
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(client), DWORD(FILE_TYPE_PIPE));
  EXPECT_EQ(GetFileType(server), DWORD(FILE_TYPE_PIPE));
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipeOpenTest, LongNamesStayApart) {
  // Names too long for a host file name share a hashed prefix; they remain two pipes.
  std::u16string base = u"\\\\.\\pipe\\" + std::u16string(300, u'n');
  std::u16string one = base + u"1";
  std::u16string two = base + u"2";
  HANDLE server = MakeServer(one.c_str());
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ErrorOf(OpenClient(two.c_str())), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE client = OpenClient(one.c_str());
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipeOpenTest, MachineRootLongerThanASocketAddress) {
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

// Restores the real clock when the test ends, also when it fails.
struct TestClock {
  TestClock() { PlatformTestSetClock(nullptr, 0); }
  ~TestClock() { PlatformTestClearClock(); }
};

TEST_F(PipeOpenTest, WaitNamedPipeWaitsForAFreeInstance) {
  TestClock clock;
  EXPECT_EQ(ErrorOf(WaitNamedPipeW(kPipe, 1000)), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE server = MakeServer(kPipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WaitNamedPipeW(kPipe, 0));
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

TEST_F(PipeOpenTest, BadHandlesAndEnds) {
  ULONG pid = 0;
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(nullptr, nullptr)), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ErrorOf(GetNamedPipeServerProcessId(INVALID_HANDLE_VALUE, &pid)), DWORD(ERROR_INVALID_HANDLE));
  HANDLE server = MakeServer(kPipe);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = OpenClient(kPipe);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // Only a server end listens and disconnects.
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(client, nullptr)), DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(ErrorOf(DisconnectNamedPipe(client)), DWORD(ERROR_INVALID_FUNCTION));
  CloseHandle(client);
  CloseHandle(server);
  EXPECT_EQ(ErrorOf(DisconnectNamedPipe(server)), DWORD(ERROR_INVALID_HANDLE));
}

}  // namespace
