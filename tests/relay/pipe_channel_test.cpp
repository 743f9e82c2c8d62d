// The client end of the job pipe: the bytes the monitor puts on it, read back from a real
// server end, and how the sends report a pipe that is gone.
#include <string>

#include "platform/platform_cxx.h"
#include "relay/pipe_channel.h"
#include "tests/relay/relay_fixture.h"
#include "tests/relay/test_pipe_server.h"
#include "tests/support/last_error.h"
#include "tests/support/wire_bytes.h"

namespace hcy::test {
namespace {

class PipeChannelTest : public RelayTest {
 protected:
  // Sends the end trailer on a fresh pipe and returns what the server received.
  std::string TrailerBytes(const char16_t* document, DWORD pages) {
    PipeServer server;
    port()->hPipe = server.Connect();
    EXPECT_TRUE(PipeSendEnd(port(), document, pages));
    CloseHandle(port()->hPipe);
    port()->hPipe = INVALID_HANDLE_VALUE;
    return server.Received();
  }
};

TEST_F(PipeChannelTest, ConnectRefusesNullArgumentsAndAPipeNobodyServes) {
  HANDLE untouched = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_FALSE(NamedPipeConnect(nullptr, &untouched));
  EXPECT_EQ(untouched, reinterpret_cast<HANDLE>(0x1234));
  EXPECT_FALSE(NamedPipeConnect(u"\\\\.\\pipe\\relay-nobody", nullptr));

  HANDLE pipe = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_FALSE(NamedPipeConnect(u"\\\\.\\pipe\\relay-nobody", &pipe));
  EXPECT_EQ(pipe, nullptr);
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

TEST_F(PipeChannelTest, DataArrivesByteForByteAndEmptySendsSucceedWithoutBytes) {
  PipeServer server;
  HANDLE pipe = server.Connect();
  std::string data("job\0data\r\n@@\rQv3_KTR_Port\n@@EOF\t", 32);
  std::string large(1 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + 3);

  DWORD written = 0;
  EXPECT_EQ(NamedPipeSendData(pipe, data.data(), static_cast<DWORD>(data.size()), &written), 32);
  EXPECT_EQ(written, 32u);
  EXPECT_EQ(NamedPipeSendData(pipe, large.data(), static_cast<DWORD>(large.size()), &written), 1 << 20);
  EXPECT_EQ(written, static_cast<DWORD>(1 << 20));

  // Counted as success by every caller, and nothing reaches the reader.
  written = 99;
  EXPECT_EQ(NamedPipeSendData(pipe, data.data(), 0, &written), 0);
  EXPECT_EQ(written, 0u);
  written = 99;
  EXPECT_EQ(NamedPipeSendData(pipe, nullptr, 5, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(NamedPipeSendData(pipe, data.data(), 5, nullptr), 0);

  CloseHandle(pipe);
  EXPECT_EQ(server.Received(), data + large);
}

TEST_F(PipeChannelTest, EndTrailerHasMarkerPageFieldDocumentFieldAndDelimiter) {
  std::u16string longName(3000, u'n');
  for (size_t i = 0; i < longName.size(); ++i) longName[i] = static_cast<char16_t>(u'a' + i % 26);
  struct Case {
    const char* what;
    const char16_t* document;
    DWORD pages;
    std::string pageField;
    std::u16string documentField;
  } cases[] = {
      {"three pages of Report", u"Report", 3, "3\t", u"yatReport"},
      {"page 0", u"Report", 0, "0\t", u"yatReport"},
      {"a count above the signed range", u"R", 0xFFFFFFFFu, "-1\t", u"yatR"},
      {"an empty name", u"", 1, "1\t", u"yat"},
      {"no name", nullptr, 12, "12\t", u"yat"},
      {"a name of 3000 characters is cut to 2047 with yat", longName.c_str(), 2, "2\t",
       u"yat" + longName.substr(0, 2044)},
      {"a name outside ASCII", u"Bericht \u00FC\u20AC", 4, "4\t", u"yatBericht \u00FC\u20AC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected = AsString(Concat({EndMarker(), AsciiBytes(c.pageField), Utf16LeBytes(c.documentField)})) +
                           std::string("\t\0", 2);
    EXPECT_EQ(TrailerBytes(c.document, c.pages), expected);
  }
  EXPECT_TRUE(RelayLines().empty());
}

TEST_F(PipeChannelTest, CancelMarkerIsTwentySixBytesWithItsTerminator) {
  PipeServer server;
  port()->hPipe = server.Connect();
  EXPECT_TRUE(PipeSendCancel(port()));
  CloseHandle(port()->hPipe);
  port()->hPipe = INVALID_HANDLE_VALUE;
  std::string received = server.Received();
  EXPECT_EQ(received, AsString(CancelMarker()));
  EXPECT_EQ(received.size(), 26u);
  EXPECT_TRUE(RelayLines().empty());
}

TEST_F(PipeChannelTest, SendsWithoutAPipeHandle) {
  DWORD written = 7;
  char byte = 'x';
  SetLastError(4321);
  EXPECT_EQ(NamedPipeSendData(nullptr, &byte, 1, &written), PIPE_SEND_NOT_CONNECTED);
  EXPECT_EQ(NamedPipeSendData(INVALID_HANDLE_VALUE, &byte, 1, &written), PIPE_SEND_NOT_CONNECTED);
  EXPECT_LAST_ERROR(4321u);
  EXPECT_EQ(written, 7u);

  // No pipe at all: nothing is attempted and nothing logged.
  port()->hPipe = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(PipeSendEnd(port(), u"Report", 1));
  EXPECT_FALSE(PipeSendCancel(port()));
  EXPECT_TRUE(RelayLines().empty());

  // A handle of 0 is attempted: the end marker fails with the last error as it stood.
  port()->hPipe = nullptr;
  SetLastError(4321);
  EXPECT_FALSE(PipeSendEnd(port(), u"Report", 1));
  EXPECT_EQ(RelayLines(), (std::vector<LogLine>{{"PipeSendEnd : NamedPipeSendData-EndType", "FALSE", "ErrorCode:4321"}}));
}

TEST_F(PipeChannelTest, AServerEndThatWentAwayFailsTheSendWithThePlatformError) {
  struct Case {
    const char* what;
    bool disconnect;  // otherwise the server end is closed
    LONGLONG result;
    DWORD error;
  } cases[] = {
      // The probe's error is not 233, so the real write is made and fails too.
      {"reader closed", false, PIPE_SEND_FAILED, ERROR_NO_DATA},
      {"client disconnected", true, PIPE_SEND_NOT_CONNECTED, ERROR_PIPE_NOT_CONNECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PipeServer server;
    server.StopReading();
    HANDLE pipe = server.Connect();
    if (c.disconnect) {
      server.Disconnect();
    } else {
      server.Close();
    }
    char byte = 'x';
    DWORD written = 7;
    EXPECT_EQ(NamedPipeSendData(pipe, &byte, 1, &written), c.result);
    EXPECT_LAST_ERROR(c.error);
    EXPECT_EQ(written, 7u);
    CloseHandle(pipe);
  }
}

TEST_F(PipeChannelTest, AFailedPieceIsLoggedAndStopsTheTrailer) {
  PipeServer server;
  server.StopReading();
  port()->hPipe = server.Connect();
  server.Close();

  EXPECT_FALSE(PipeSendEnd(port(), u"Report", 3));
  EXPECT_FALSE(PipeSendCancel(port()));
  std::string detail = "ErrorCode:" + std::to_string(ERROR_NO_DATA);
  EXPECT_EQ(RelayLines(), (std::vector<LogLine>{{"PipeSendEnd : NamedPipeSendData-EndType", "FALSE", detail},
                                                {"PipeSendCancel : NamedPipeSendData", "FALSE", detail}}));
}

}  // namespace
}  // namespace hcy::test
