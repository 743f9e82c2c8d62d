#include "tests/portstore/port_test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "spooler/spooler.h"

namespace hcy::test {
namespace {

const char16_t kPortsKeyPath[] = SPOOLER_MONITORS_KEY u"\\Halcyra Monitor\\Ports";
const char16_t kWindowsKeyPath[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const char16_t kRetryTimeoutValue[] = u"TransmissionRetryTimeout";

void StoreValue(const char16_t* keyPath, const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  RegCloseKey(key);
}

bool ReadValue(const char16_t* keyPath, const char16_t* name, DWORD* type, std::vector<BYTE>* bytes) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  LONG error = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (error == ERROR_SUCCESS) {
    bytes->assign(size, 0);
    error = RegQueryValueExW(key, name, nullptr, type, bytes->data(), &size);
    bytes->resize(size);
  }
  RegCloseKey(key);
  return error == ERROR_SUCCESS;
}

std::vector<BYTE> TokenUserBytes(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, info.data(), size, &size)) info.clear();
  return info;
}

struct ThreadCall {
  const std::function<void(HANDLE)>* body;
  HANDLE token;
};

void RunThreadCall(void* context) {
  ThreadCall* call = static_cast<ThreadCall*>(context);
  (*call->body)(call->token);
}

}  // namespace

void StorePortValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& bytes) {
  StoreValue(kPortsKeyPath, name.c_str(), type, bytes);
}

void StorePortText(const std::u16string& name, const std::u16string& text) {
  StorePortValue(name, REG_SZ, TextBytes(text));
}

bool ReadStoredPortValue(const std::u16string& name, DWORD* type, std::vector<BYTE>* bytes) {
  return ReadValue(kPortsKeyPath, name.c_str(), type, bytes);
}

std::vector<BYTE> TextBytes(const std::u16string& text) {
  const BYTE* first = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(first, first + (text.size() + 1) * sizeof(char16_t));
}

void CreateWindowsKey() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWindowsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void StoreRetryTimeout(DWORD type, const std::vector<BYTE>& bytes) {
  StoreValue(kWindowsKeyPath, kRetryTimeoutValue, type, bytes);
}

void RemoveRetryTimeout() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWindowsKeyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, kRetryTimeoutValue);
  RegCloseKey(key);
}

bool ReadStoredRetryTimeout(DWORD* type, std::vector<BYTE>* bytes) {
  return ReadValue(kWindowsKeyPath, kRetryTimeoutValue, type, bytes);
}

void RunImpersonating(DWORD uid, const std::function<void(HANDLE token)>& body) {
  HANDLE token = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(uid, &token));
  ThreadCall call{&body, token};
  EXPECT_TRUE(SpoolerTestRunOnThread(RunThreadCall, &call, token)) << GetLastError();
  CloseHandle(token);
}

bool ThreadImpersonates(HANDLE token) {
  HANDLE current = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &current)) return false;
  std::vector<BYTE> actual = TokenUserBytes(current);
  CloseHandle(current);
  std::vector<BYTE> expected = TokenUserBytes(token);
  if (actual.empty() || expected.empty()) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(actual.data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(expected.data())->User.Sid) != FALSE;
}

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return;
  const char* name = grantpt(master_) == 0 && unlockpt(master_) == 0 ? ptsname(master_) : nullptr;
  if (name == nullptr) {
    close(master_);
    master_ = -1;
    return;
  }
  slavePath_ = name;
}

Pty::~Pty() {
  if (master_ >= 0) close(master_);
}

std::u16string Pty::wideSlavePath() const { return std::u16string(slavePath_.begin(), slavePath_.end()); }

bool Pty::Send(const std::string& bytes) {
  return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool Pty::Settings(termios* settings) const {
  int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave < 0) return false;
  bool ok = tcgetattr(slave, settings) == 0;
  close(slave);
  return ok;
}

bool Pty::SetSpeed(speed_t speed) {
  int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave < 0) return false;
  termios settings{};
  bool ok = tcgetattr(slave, &settings) == 0 && cfsetispeed(&settings, speed) == 0 &&
            cfsetospeed(&settings, speed) == 0 && tcsetattr(slave, TCSANOW, &settings) == 0;
  close(slave);
  return ok;
}

}  // namespace hcy::test
