// On Windows the task allocator is reached through its C table of methods, as in the Linux
// layer.
#if defined(_WIN32)
#define CINTERFACE
#endif
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace hcy::test {
namespace {

WideString FolderPath(int folder, HRESULT* result) {
  PIDLIST_ABSOLUTE list = nullptr;
  *result = SHGetSpecialFolderLocation(nullptr, folder, &list);
  if (FAILED(*result)) return HCY_TEXT("");
  WCHAR path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(list, path));
  IMalloc* malloc = nullptr;
  EXPECT_EQ(SHGetMalloc(&malloc), S_OK);
  malloc->lpVtbl->Free(malloc, list);
  malloc->lpVtbl->Release(malloc);
  return path;
}

// A 32-bit process on 64-bit Windows has its own program folder; everywhere else (64-bit
// processes, 32-bit Windows, the Linux layer of either width) it is "Program Files".
WideString ProgramFilesOfThisProcess() {
#if defined(_WIN32)
  BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) return HCY_TEXT("C:\\Program Files (x86)");
#endif
  return HCY_TEXT("C:\\Program Files");
}

TEST(ShellFolders, SpecialFolderPaths) {
  struct Case {
    int folder;
    WideString path;
  };
  const Case cases[] = {{CSIDL_COMMON_APPDATA, HCY_TEXT("C:\\ProgramData")},
                        {CSIDL_WINDOWS, HCY_TEXT("C:\\Windows")},
                        {CSIDL_SYSTEM, HCY_TEXT("C:\\Windows\\System32")},
                        {CSIDL_PROGRAM_FILES, ProgramFilesOfThisProcess()}};
  for (const Case& c : cases) {
    HRESULT result;
    // Paths compare without regard to case: Wine spells the system folder in lower case.
    const WideString path = FolderPath(c.folder, &result);
    EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str(), -1, c.path.c_str(), -1), CSTR_EQUAL)
        << c.folder << ": " << Narrow(path);
    EXPECT_EQ(result, S_OK);
  }
  int marker = 0;
  PIDLIST_ABSOLUTE list = reinterpret_cast<PIDLIST_ABSOLUTE>(&marker);
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7F, &list), E_INVALIDARG);
  EXPECT_EQ(list, nullptr);
  WCHAR path[MAX_PATH] = HCY_TEXT("x");
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

TEST(ShellFolders, CreateDirectoryWithParents) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const WideString deep = folder.At(HCY_TEXT("Corvantis\\Halcyra"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), 0);
  EXPECT_EQ(GetFileAttributesW(deep.c_str()) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  // Another spelling of the same folder, with a trailing separator.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, folder.At(HCY_TEXT("CORVANTIS\\halcyra\\")).c_str(), nullptr),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, folder.At(HCY_TEXT("Corvantis\\Halcyra\\Logs\\Old\\")).c_str(), nullptr),
            0);
  EXPECT_EQ(GetFileAttributesW(folder.At(HCY_TEXT("Corvantis\\Halcyra\\Logs\\Old")).c_str()) &
                FILE_ATTRIBUTE_DIRECTORY,
            DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(ShellFolders, CreateDirectoryFailures) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const WideString blocker = folder.At(HCY_TEXT("blocker"));
  HANDLE file = CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  // 249 characters: one more than a folder path may have.
  WideString tooLong = folder.At(HCY_TEXT(""));
  ASSERT_LT(tooLong.size(), size_t(240));
  tooLong += WideString(249 - tooLong.size(), HCY_TEXT('a'));
  struct Case {
    const char* name;
    WideString path;
    int result;
  };
  const Case cases[] = {
      // As CreateDirectoryW answers: the name is taken, or the path does not lead to a folder.
      {"a file where the folder should be", blocker, ERROR_ALREADY_EXISTS},
      {"a file where a parent should be", blocker + HCY_TEXT("\\inner"), ERROR_PATH_NOT_FOUND},
      {"relative path", HCY_TEXT("ProgramData\\x"), ERROR_BAD_PATHNAME},
      {"empty path", HCY_TEXT(""), ERROR_BAD_PATHNAME},
      {"longer than 248 characters", tooLong, ERROR_FILENAME_EXCED_RANGE},
      {"unknown drive", HCY_TEXT("Q:\\x\\y"), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Wine creates folders of any length; Windows refuses more than 248 characters.
    if (c.result == ERROR_FILENAME_EXCED_RANGE && RunningOnWine()) continue;
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path.c_str(), nullptr), c.result) << c.name;
  }
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
  // 248 characters are still allowed.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, tooLong.substr(0, 248).c_str(), nullptr), 0);
}

}  // namespace
}  // namespace hcy::test
