#include "tests/files/files_test_util.h"

namespace hcy::test {

namespace {
const DataFolder* gLiveFolder = nullptr;
}

DataFolder::DataFolder() { gLiveFolder = this; }
DataFolder::~DataFolder() { gLiveFolder = nullptr; }

WideString DataPath(const WideString& name) {
  return gLiveFolder ? gLiveFolder->At(name) : WideString(HCY_TEXT("<no data folder>\\")) + name;
}

HANDLE Open(const WideString& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool WriteWholeFile(const WideString& path, const std::string& content) {
  HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  return CloseHandle(file) && ok && written == content.size();
}

std::string ReadRest(HANDLE file) {
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  return content;
}

std::string ReadWholeFile(const WideString& path) {
  HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
  std::string content = ReadRest(file);
  CloseHandle(file);
  return content;
}

bool Exists(const WideString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace hcy::test
