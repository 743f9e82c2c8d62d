#include "tests/support/temp_folder.h"

#if !defined(_WIN32)
#include "tests/support/temp_machine_root.h"
#endif

namespace hcy::test {

namespace {

#if defined(_WIN32)
// Removes `path` and everything below it; read-only entries are made writable first.
void RemoveTree(const WideString& path) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      WideString name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      WideString child = path + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}
#endif

}  // namespace

TempFolder::TempFolder() {
#if defined(_WIN32)
  WCHAR temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return;
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100 && !ok_; ++attempt) {
    path_ = WideString(temp) + L"halcyra-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial);
    ok_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
    if (!ok_ && GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
#else
  root_ = std::make_unique<TempMachineRoot>();
  path_ = HCY_TEXT("C:\\ProgramData");
  DWORD attributes = GetFileAttributesW(path_.c_str());
  ok_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#endif
}

TempFolder::~TempFolder() {
#if defined(_WIN32)
  if (ok_) RemoveTree(path_);
#endif
  // In the Linux layer the machine root goes, and the folder with it.
}

WideString TempFolder::At(WideView name) const { return path_ + HCY_TEXT("\\") + WideString(name); }

}  // namespace hcy::test
