#include "tests/pipes/pipe_test_util.h"

#include <gtest/gtest.h>

namespace hcy::test {

WideString PipeNameOfThisTest(const char* prefix) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(prefix) + "-" + (test ? std::string(test->test_suite_name()) + "." + test->name() : "");
  for (char& c : name) {
    if (c == '/') c = '.';  // parameterised tests
  }
  return HCY_TEXT("\\\\.\\pipe\\") + Wide(name);
}

HANDLE MakeServer(const WCHAR* name, DWORD openMode, DWORD maxInstances) {
  return CreateNamedPipeW(name, openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, maxInstances, 65536, 65536,
                          0, nullptr);
}

HANDLE OpenClient(const WCHAR* name, DWORD access) {
  return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

DWORD ErrorOf(BOOL succeeded) { return succeeded ? 0 : GetLastError(); }
DWORD ErrorOf(HANDLE opened) { return opened != INVALID_HANDLE_VALUE ? 0 : GetLastError(); }

DWORD WriteError(HANDLE pipe, const void* data, DWORD size) {
  DWORD written = 0xFFFFFFFF;
  BOOL ok = WriteFile(pipe, data, size, &written, nullptr);
  if (ok && written != size) return 0xBAD;  // a write takes all its bytes or fails
  return ErrorOf(ok);
}

DWORD WriteError(HANDLE pipe, const std::string& text) { return WriteError(pipe, text.data(), DWORD(text.size())); }

DWORD ReadError(HANDLE pipe, std::string* text, DWORD size) {
  std::string buffer(size, '\0');
  DWORD got = 0;
  BOOL ok = ReadFile(pipe, buffer.data(), size, &got, nullptr);
  if (text) *text = buffer.substr(0, got);
  return ErrorOf(ok);
}

std::vector<char> ReadToEnd(HANDLE pipe, DWORD* error) {
  std::vector<char> all;
  std::vector<char> buffer(100'000);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
      *error = GetLastError();
      return all;
    }
    all.insert(all.end(), buffer.begin(), buffer.begin() + got);
  }
}

std::vector<BYTE> PipeOwner(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                &descriptor);
  if (error != ERROR_SUCCESS || !owner) {
    ADD_FAILURE() << "GetSecurityInfo failed with " << error;
    return {};
  }
  std::vector<BYTE> bytes(static_cast<BYTE*>(owner), static_cast<BYTE*>(owner) + GetLengthSid(owner));
  LocalFree(descriptor);
  return bytes;
}

std::vector<BYTE> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS infoClass) {
  // Both records hold the SID's pointer first.
  union {
    PSID sid;
    BYTE bytes[256];
  } record;
  DWORD length = 0;
  if (!GetTokenInformation(token, infoClass, record.bytes, sizeof record.bytes, &length)) {
    ADD_FAILURE() << "GetTokenInformation failed with " << GetLastError();
    return {};
  }
  return std::vector<BYTE>(static_cast<BYTE*>(record.sid), static_cast<BYTE*>(record.sid) + GetLengthSid(record.sid));
}

}  // namespace hcy::test
