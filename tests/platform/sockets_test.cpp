// Windows Sockets startup, the infrared probe's sockets and closesocket.
#include <gtest/gtest.h>

#include "platform/platform_test.h"
#include "tests/support/last_error.h"

namespace {

class SocketsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (WSACleanup() == 0) {
    }
    PlatformTestSetInfrared(FALSE);
  }
  WSADATA data_ = {};
};

struct VersionCase {
  WORD requested;
  int result;
  WORD granted;
};

void PrintTo(const VersionCase& c, std::ostream* out) {
  *out << "version " << (c.requested & 0xFF) << "." << (c.requested >> 8);
}

class StartupVersionTest : public SocketsTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(StartupVersionTest, GrantsTheLowerOfRequestedAndHighest) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(WSAStartup(c.requested, &data_), c.result);
  if (c.result == 0) {
    EXPECT_EQ(data_.wVersion, c.granted);
    EXPECT_EQ(data_.wHighVersion, 0x0202);
  }
}

// Version words are MAKEWORD(major, minor): the major version in the low byte.
INSTANTIATE_TEST_SUITE_P(Versions, StartupVersionTest,
                         ::testing::Values(VersionCase{0x0101, 0, 0x0101}, VersionCase{0x0001, 0, 0x0001},
                                           VersionCase{0x0202, 0, 0x0202}, VersionCase{0x0102, 0, 0x0102},
                                           VersionCase{0x0302, 0, 0x0202}, VersionCase{0x0003, 0, 0x0202},
                                           VersionCase{0x0000, WSAVERNOTSUPPORTED, 0},
                                           VersionCase{0x0900, WSAVERNOTSUPPORTED, 0}));

TEST_F(SocketsTest, NothingWorksBeforeStartup) {
  SetLastError(0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  SetLastError(0);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_LAST_ERROR(WSANOTINITIALISED);  // one error slot
}

TEST_F(SocketsTest, StartupIsCountedPerProcess) {
  ASSERT_EQ(WSAStartup(0x0202, &data_), 0);
  ASSERT_EQ(WSAStartup(0x0101, &data_), 0);
  EXPECT_EQ(WSACleanup(), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
}

// The probe of the monitor: start 1.1, create an infrared stream socket, close, clean up.
bool ProbeInfrared() {
  WSADATA data;
  if (WSAStartup(0x0101, &data) != 0) return false;
  SOCKET s = socket(AF_IRDA, SOCK_STREAM, 0);
  bool available = s != INVALID_SOCKET;
  if (available) {
    EXPECT_EQ(closesocket(s), 0);
  }
  EXPECT_EQ(WSACleanup(), 0);
  return available;
}

TEST_F(SocketsTest, InfraredSocketsExistOnlyWhenSwitchedOn) {
  PlatformTestSetInfrared(FALSE);
  SetLastError(0);
  EXPECT_FALSE(ProbeInfrared());
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  PlatformTestSetInfrared(TRUE);
  EXPECT_TRUE(ProbeInfrared());
  PlatformTestSetInfrared(FALSE);
  EXPECT_FALSE(ProbeInfrared());
}

TEST_F(SocketsTest, RefusesWhatCannotBeCreated) {
  PlatformTestSetInfrared(TRUE);
  ASSERT_EQ(WSAStartup(0x0202, &data_), 0);
  struct {
    int family, type, protocol, error;
  } cases[] = {
      {AF_IRDA, SOCK_DGRAM, 0, WSAESOCKTNOSUPPORT},
      {AF_IRDA, SOCK_STREAM, 6, WSAEPROTONOSUPPORT},
      {99, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
      {AF_UNSPEC, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
      {AF_INET, 77, 0, WSAESOCKTNOSUPPORT},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(socket(c.family, c.type, c.protocol), INVALID_SOCKET) << c.family << "/" << c.type;
    EXPECT_EQ(WSAGetLastError(), c.error) << c.family << "/" << c.type;
  }
}

TEST_F(SocketsTest, ClosesocketRefusesWhatIsNoOpenSocket) {
  ASSERT_EQ(WSAStartup(0x0202, &data_), 0);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  for (SOCKET bad : {s, static_cast<SOCKET>(0), static_cast<SOCKET>(123456), INVALID_SOCKET}) {
    SetLastError(0);
    EXPECT_EQ(closesocket(bad), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  }
}

TEST_F(SocketsTest, TheLastCleanupClosesOpenSockets) {
  PlatformTestSetInfrared(TRUE);
  ASSERT_EQ(WSAStartup(0x0202, &data_), 0);
  SOCKET s = socket(AF_IRDA, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(WSACleanup(), 0);
  ASSERT_EQ(WSAStartup(0x0202, &data_), 0);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

}  // namespace
