// Comm time-outs kept with a device handle and honoured by ReadFile, on a pseudo terminal
// in real time (every wait here is 300 ms at most).
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/devices/device_test_util.h"
#include "tests/devices/pty_device.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class CommTimeoutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty_.master(), 0);
    DefineRaw(u"COM7", pty_.slavePath());
    device_ = OpenDevice(u"COM7");
    ASSERT_NE(device_, INVALID_HANDLE_VALUE) << GetLastError();
    // A raw line, so bytes arrive one by one rather than by lines.
    DCB dcb = {};
    ASSERT_TRUE(GetCommState(device_, &dcb));
    ASSERT_TRUE(BuildCommDCBW(u"9600,n,8,1", &dcb));
    ASSERT_TRUE(SetCommState(device_, &dcb));
  }
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
  }

  void SetTimeouts(DWORD interval, DWORD multiplier, DWORD constant) {
    COMMTIMEOUTS timeouts = {interval, multiplier, constant, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(device_, &timeouts)) << GetLastError();
  }

  // Reads up to `size` bytes; *elapsed is how long the call took.
  std::string Read(DWORD size, milliseconds* elapsed) {
    std::string buffer(size, '\0');
    DWORD got = 0;
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(ReadFile(device_, buffer.data(), size, &got, nullptr)) << GetLastError();
    *elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    buffer.resize(got);
    return buffer;
  }

  TempMachineRoot root_;
  PtyDevice pty_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

TEST_F(CommTimeoutsTest, AreKeptWithTheHandle) {
  COMMTIMEOUTS timeouts = {};
  ASSERT_TRUE(GetCommTimeouts(device_, &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
  COMMTIMEOUTS set = {200, 7, 5000, 0, 30000};
  ASSERT_TRUE(SetCommTimeouts(device_, &set));
  ASSERT_TRUE(GetCommTimeouts(device_, &timeouts));
  EXPECT_EQ(memcmp(&timeouts, &set, sizeof set), 0);
  COMMTIMEOUTS impossible = {MAXDWORD, MAXDWORD, MAXDWORD, 0, 0};
  EXPECT_FALSE(SetCommTimeouts(device_, &impossible));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST_F(CommTimeoutsTest, AnIntervalOfMaxdwordReturnsAtOnceWithWhatIsThere) {
  SetTimeouts(MAXDWORD, 0, 0);
  milliseconds elapsed{};
  EXPECT_EQ(Read(16, &elapsed), "");
  EXPECT_LT(elapsed.count(), 100);
  pty_.Send("ab");
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(Read(16, &elapsed), "ab");
  EXPECT_LT(elapsed.count(), 100);
}

TEST_F(CommTimeoutsTest, TheTotalTimeoutEndsAReadThatGetsNothing) {
  SetTimeouts(0, 0, 150);
  milliseconds elapsed{};
  EXPECT_EQ(Read(16, &elapsed), "");
  EXPECT_GE(elapsed.count(), 140);
  EXPECT_LT(elapsed.count(), 1000);

  // The multiplier counts per byte asked for: 5 × 20 ms.
  SetTimeouts(0, 20, 0);
  EXPECT_EQ(Read(5, &elapsed), "");
  EXPECT_GE(elapsed.count(), 90);
  EXPECT_LT(elapsed.count(), 1000);
}

TEST_F(CommTimeoutsTest, TheIntervalEndsAReadAfterTheLastByte) {
  SetTimeouts(60, 0, 0);
  pty_.Send("abc");
  milliseconds elapsed{};
  EXPECT_EQ(Read(16, &elapsed), "abc");
  EXPECT_GE(elapsed.count(), 50);
  EXPECT_LT(elapsed.count(), 1000);
}

TEST_F(CommTimeoutsTest, MaxdwordTwiceReturnsWithTheFirstByte) {
  SetTimeouts(MAXDWORD, MAXDWORD, 300);
  std::thread sender([this] {
    std::this_thread::sleep_for(milliseconds(50));
    pty_.Send("z");
  });
  milliseconds elapsed{};
  EXPECT_EQ(Read(16, &elapsed), "z");
  sender.join();
  EXPECT_GE(elapsed.count(), 40);
  EXPECT_LT(elapsed.count(), 280);
}

TEST_F(CommTimeoutsTest, NoTimeoutsWaitUntilTheBufferIsFull) {
  SetTimeouts(0, 0, 0);
  std::thread sender([this] {
    pty_.Send("ab");
    std::this_thread::sleep_for(milliseconds(50));
    pty_.Send("cd");
  });
  milliseconds elapsed{};
  EXPECT_EQ(Read(4, &elapsed), "abcd");
  sender.join();
  EXPECT_GE(elapsed.count(), 40);
}

TEST(CommTimeoutsOtherHandlesTest, AnyCharacterDeviceKeepsThemAndFilesHaveNone) {
  TempMachineRoot root;
  DefineRaw(u"NUL7", "/dev/null");
  HANDLE nul = OpenDevice(u"NUL7");
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS set = {MAXDWORD, 0, 0, 0, 45000};
  EXPECT_TRUE(SetCommTimeouts(nul, &set));
  COMMTIMEOUTS got = {};
  EXPECT_TRUE(GetCommTimeouts(nul, &got));
  EXPECT_EQ(got.WriteTotalTimeoutConstant, 45000u);
  CloseHandle(nul);

  HANDLE file = CreateFileW(u"C:\\plain.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(GetCommTimeouts(file, &got));
  EXPECT_LAST_ERROR(ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(SetCommTimeouts(file, &set));
  EXPECT_LAST_ERROR(ERROR_INVALID_FUNCTION);
  CloseHandle(file);
}

}  // namespace
}  // namespace hcy::test
