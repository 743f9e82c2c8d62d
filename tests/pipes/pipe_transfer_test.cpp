// Moving bytes through a pipe within one process: connecting, the byte stream, zero-byte
// writes, what each end sees when the other goes, disconnecting and reconnecting, flushing,
// process ids and the pipe's owner.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/pipes/pipe_test_util.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"
#include "tests/sync/test_thread.h"

namespace {

using namespace hcy::test;

class PipeTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = MakeServer(pipe_);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }
  void OpenTheClient() {
    client_ = OpenClient(pipe_);
    ASSERT_NE(client_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void CloseEnd(HANDLE* end) {
    EXPECT_TRUE(CloseHandle(*end));
    *end = INVALID_HANDLE_VALUE;
  }

  TempFolder folder_;  // fresh named objects: in the Linux layer a machine root of its own
  const WideString pipeName_ = PipeNameOfThisTest("WJXMonUI-20261222093015123");
  const WCHAR* const pipe_ = pipeName_.c_str();
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
};

TEST_F(PipeTransferTest, ClientThatCameFirstIsConnected) {
  OpenTheClient();
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(server_, nullptr)), DWORD(ERROR_PIPE_CONNECTED));
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(server_, nullptr)), DWORD(ERROR_PIPE_CONNECTED));
  std::string got;
  EXPECT_EQ(WriteError(client_, "to the server"), 0u);
  EXPECT_EQ(ReadError(server_, &got), 0u);
  EXPECT_EQ(got, "to the server");
  EXPECT_EQ(WriteError(server_, "to the client"), 0u);
  EXPECT_EQ(ReadError(client_, &got), 0u);
  EXPECT_EQ(got, "to the client");
}

TEST_F(PipeTransferTest, ConnectNamedPipeWaitsForAClient) {
  std::atomic<DWORD> connected{0xBAD};
  TestThread listener([this, &connected] { connected = ErrorOf(ConnectNamedPipe(server_, nullptr)); });
  EXPECT_FALSE(listener.Finished(50));
  OpenTheClient();
  listener.Join();
  EXPECT_EQ(connected.load(), 0u);
}

TEST_F(PipeTransferTest, ClientGoneBeforeConnectNamedPipe) {
  OpenTheClient();
  EXPECT_EQ(WriteError(client_, "all of it"), 0u);
  CloseEnd(&client_);
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(server_, nullptr)), DWORD(ERROR_NO_DATA));
  // What the client wrote before it went is still there.
  std::string got;
  EXPECT_EQ(ReadError(server_, &got), 0u);
  EXPECT_EQ(got, "all of it");
  EXPECT_EQ(ReadError(server_, &got), DWORD(ERROR_BROKEN_PIPE));
}

TEST_F(PipeTransferTest, SixteenMebibytesArriveIntact) {
  OpenTheClient();
  std::vector<char> sent(16u << 20);
  uint32_t state = 12345;
  for (char& byte : sent) {
    state = state * 1103515245u + 12345u;
    byte = char(state >> 24);
  }
  DWORD end = 0;
  std::vector<char> all;
  TestThread reader([&] { all = ReadToEnd(server_, &end); });
  // Writes of many sizes, each taken whole.
  const DWORD sizes[] = {1, 7, 4096, 65536, 1u << 20, 12345};
  size_t at = 0;
  for (size_t i = 0; at < sent.size(); ++i) {
    DWORD size = DWORD(std::min<size_t>(sizes[i % 6], sent.size() - at));
    DWORD error = WriteError(client_, sent.data() + at, size);
    if (error != 0) {
      ADD_FAILURE() << "write at " << at << " failed with " << error;
      break;  // closing the client below ends the reader
    }
    at += size;
  }
  CloseEnd(&client_);
  reader.Join();
  EXPECT_EQ(end, DWORD(ERROR_BROKEN_PIPE));
  EXPECT_EQ(all.size(), sent.size());
  EXPECT_TRUE(all == sent);
}

TEST_F(PipeTransferTest, ZeroByteWrites) {
  // A server without a client is still listening.
  EXPECT_EQ(WriteError(server_, nullptr, 0), DWORD(ERROR_PIPE_LISTENING));
  OpenTheClient();
  DWORD written = 0xFFFF;
  EXPECT_TRUE(WriteFile(client_, nullptr, 0, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(WriteError(server_, "", 0), 0u);
  // Nothing reached the other end: the next bytes read are the next real write.
  EXPECT_EQ(WriteError(client_, "after"), 0u);
  std::string got;
  EXPECT_EQ(ReadError(server_, &got), 0u);
  EXPECT_EQ(got, "after");
}

TEST_F(PipeTransferTest, EachEndSeesWhyTheOtherWent) {
  enum class Act { ServerCloses, ServerDisconnects, ClientCloses };
  struct Case {
    Act act;
    DWORD writeError;  // of zero-byte and real writes by the end that remains
    DWORD readError;
  };
  const Case cases[] = {
      {Act::ServerCloses, ERROR_NO_DATA, ERROR_BROKEN_PIPE},
      {Act::ServerDisconnects, ERROR_PIPE_NOT_CONNECTED, ERROR_PIPE_NOT_CONNECTED},
      {Act::ClientCloses, ERROR_NO_DATA, ERROR_BROKEN_PIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.act));
    if (server_ == INVALID_HANDLE_VALUE) server_ = MakeServer(pipe_);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    OpenTheClient();
    EXPECT_EQ(ErrorOf(ConnectNamedPipe(server_, nullptr)), DWORD(ERROR_PIPE_CONNECTED));
    if (c.act == Act::ServerCloses) CloseEnd(&server_);
    if (c.act == Act::ServerDisconnects) {
      EXPECT_TRUE(DisconnectNamedPipe(server_));
    }
    if (c.act == Act::ClientCloses) CloseEnd(&client_);
    HANDLE remaining = c.act == Act::ClientCloses ? server_ : client_;
    EXPECT_EQ(WriteError(remaining, nullptr, 0), c.writeError);
    EXPECT_EQ(WriteError(remaining, "late"), c.writeError);
    EXPECT_EQ(ReadError(remaining, nullptr), c.readError);
    if (c.act == Act::ServerDisconnects) {
      // The server's own end is disconnected too.
      EXPECT_EQ(WriteError(server_, "late"), DWORD(ERROR_PIPE_NOT_CONNECTED));
      EXPECT_EQ(ReadError(server_, nullptr), DWORD(ERROR_PIPE_NOT_CONNECTED));
    }
    if (client_ != INVALID_HANDLE_VALUE) CloseEnd(&client_);
    if (server_ != INVALID_HANDLE_VALUE) CloseEnd(&server_);
  }
}

TEST_F(PipeTransferTest, ReaderGetsTheDataBeforeTheEnd) {
  OpenTheClient();
  EXPECT_EQ(WriteError(client_, "last words"), 0u);
  CloseEnd(&client_);
  std::string got;
  EXPECT_EQ(ReadError(server_, &got), 0u);
  EXPECT_EQ(got, "last words");
  EXPECT_EQ(ReadError(server_, &got), DWORD(ERROR_BROKEN_PIPE));
  EXPECT_EQ(ReadError(server_, &got, 0), DWORD(ERROR_BROKEN_PIPE));
}

TEST_F(PipeTransferTest, DisconnectedInstanceServesTheNextClientAfterConnect) {
  OpenTheClient();
  EXPECT_EQ(WriteError(client_, "unread"), 0u);
  ASSERT_TRUE(DisconnectNamedPipe(server_));
  EXPECT_EQ(ErrorOf(DisconnectNamedPipe(server_)), DWORD(ERROR_PIPE_NOT_CONNECTED));
  // Until the server listens again the instance is taken by nobody.
  EXPECT_EQ(ErrorOf(OpenClient(pipe_)), DWORD(ERROR_PIPE_BUSY));

  std::atomic<DWORD> connected{0xBAD};
  TestThread listener([this, &connected] { connected = ErrorOf(ConnectNamedPipe(server_, nullptr)); });
  HANDLE next = INVALID_HANDLE_VALUE;
  for (int tries = 0; next == INVALID_HANDLE_VALUE && tries < 2000; ++tries) {
    next = OpenClient(pipe_);
    if (next == INVALID_HANDLE_VALUE) {
      ASSERT_LAST_ERROR(ERROR_PIPE_BUSY);
      PauseBriefly();
    }
  }
  ASSERT_NE(next, INVALID_HANDLE_VALUE);
  listener.Join();
  EXPECT_EQ(connected.load(), 0u);
  // The new client's stream starts clean; the old client stays disconnected.
  EXPECT_EQ(WriteError(next, "fresh"), 0u);
  std::string got;
  EXPECT_EQ(ReadError(server_, &got), 0u);
  EXPECT_EQ(got, "fresh");
  EXPECT_EQ(WriteError(client_, "stale"), DWORD(ERROR_PIPE_NOT_CONNECTED));
  CloseHandle(next);
}

TEST_F(PipeTransferTest, FlushWaitsUntilTheReaderHasEverything) {
  OpenTheClient();
  EXPECT_EQ(WriteError(client_, std::string(1000, 'f')), 0u);
  std::atomic<DWORD> flushed{0xBAD};
  TestThread flusher([this, &flushed] { flushed = ErrorOf(FlushFileBuffers(client_)); });
  EXPECT_FALSE(flusher.Finished(30));
  std::string got;
  size_t total = 0;
  while (total < 1000 && ReadError(server_, &got, 4096) == 0) total += got.size();
  EXPECT_EQ(total, 1000u);
  flusher.Join();
  EXPECT_EQ(flushed.load(), 0u);
}

TEST_F(PipeTransferTest, ProcessIdsAndOwnerOfBothEnds) {
  OpenTheClient();
  ULONG pid = 0;
  EXPECT_TRUE(GetNamedPipeServerProcessId(client_, &pid));
  EXPECT_EQ(pid, GetCurrentProcessId());
  pid = 0;
  EXPECT_TRUE(GetNamedPipeServerProcessId(server_, &pid));
  EXPECT_EQ(pid, GetCurrentProcessId());
  pid = 0;
  EXPECT_TRUE(GetNamedPipeClientProcessId(server_, &pid));
  EXPECT_EQ(pid, GetCurrentProcessId());

  // Wine 8 keeps no owner in a pipe's security descriptor.
  if (RunningOnWine()) GTEST_SKIP() << "Wine's pipes have no owner";
  // A new object's owner is its creator's default owner: the user, or for an elevated
  // administrator (root here) the Administrators group.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<BYTE> expected = TokenSid(token, TokenOwner);
  CloseHandle(token);
  EXPECT_EQ(PipeOwner(client_), expected);
  EXPECT_EQ(PipeOwner(server_), expected);
}

// The account that serves a pipe is that of the server's process, whatever the pipe's owner.
TEST_F(PipeTransferTest, TheServerProcessTokenNamesTheServingAccount) {
  OpenTheClient();
  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeServerProcessId(client_, &pid));
  HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(server, nullptr) << GetLastError();
  HANDLE serverToken = nullptr;
  ASSERT_TRUE(OpenProcessToken(server, TOKEN_QUERY, &serverToken)) << GetLastError();
  HANDLE ownToken = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &ownToken));
  EXPECT_EQ(TokenSid(serverToken, TokenUser), TokenSid(ownToken, TokenUser));
  EXPECT_FALSE(TokenSid(serverToken, TokenUser).empty());
  CloseHandle(ownToken);
  CloseHandle(serverToken);
  CloseHandle(server);
}

}  // namespace
