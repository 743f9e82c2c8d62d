#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/temp_machine_root.h"

namespace {

std::u16string FolderPath(int folder, HRESULT* result) {
  PIDLIST_ABSOLUTE list = nullptr;
  *result = SHGetSpecialFolderLocation(nullptr, folder, &list);
  if (FAILED(*result)) return u"";
  WCHAR path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(list, path));
  IMalloc* malloc = nullptr;
  EXPECT_EQ(SHGetMalloc(&malloc), S_OK);
  malloc->lpVtbl->Free(malloc, list);
  malloc->lpVtbl->Release(malloc);
  return path;
}

TEST(ShellFolders, SpecialFolderPaths) {
  struct Case {
    int folder;
    std::u16string path;
  };
  const Case cases[] = {{CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
                        {CSIDL_WINDOWS, u"C:\\Windows"},
                        {CSIDL_SYSTEM, u"C:\\Windows\\System32"},
                        {CSIDL_PROGRAM_FILES, u"C:\\Program Files"}};
  for (const Case& c : cases) {
    HRESULT result;
    EXPECT_EQ(FolderPath(c.folder, &result), c.path) << c.folder;
    EXPECT_EQ(result, S_OK);
  }
  int marker = 0;
  PIDLIST_ABSOLUTE list = reinterpret_cast<PIDLIST_ABSOLUTE>(&marker);
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7F, &list), E_INVALIDARG);
  EXPECT_EQ(list, nullptr);
  WCHAR path[MAX_PATH] = u"x";
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

TEST(ShellFolders, CreateDirectoryWithParents) {
  hcy::test::TempMachineRoot root;
  const WCHAR* deep = u"C:\\ProgramData\\Corvantis\\Halcyra";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep, nullptr), 0);
  EXPECT_EQ(GetFileAttributesW(deep) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, deep, nullptr), ERROR_ALREADY_EXISTS);
  // Another spelling of the same folder, with a trailing separator.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"c:\\programdata\\CORVANTIS\\halcyra\\", nullptr),
            ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\ProgramData\\Corvantis\\Halcyra\\Logs/Old\\", nullptr), 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\ProgramData\\Corvantis\\Halcyra\\Logs\\Old") & FILE_ATTRIBUTE_DIRECTORY,
            DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(ShellFolders, CreateDirectoryFailures) {
  hcy::test::TempMachineRoot root;
  HANDLE file = CreateFileW(u"C:\\ProgramData\\blocker", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  const std::u16string tooLong = u"C:\\" + std::u16string(246, u'a');  // 249 characters
  struct Case {
    const char* name;
    std::u16string path;
    int result;
  };
  const Case cases[] = {
      {"a file where the folder should be", u"C:\\ProgramData\\blocker", ERROR_FILE_EXISTS},
      {"a file where a parent should be", u"C:\\ProgramData\\blocker\\inner", ERROR_FILE_EXISTS},
      {"relative path", u"ProgramData\\x", ERROR_BAD_PATHNAME},
      {"drive-relative path", u"C:ProgramData", ERROR_BAD_PATHNAME},
      {"empty path", u"", ERROR_BAD_PATHNAME},
      {"longer than 248 characters", tooLong, ERROR_FILENAME_EXCED_RANGE},
      {"unknown drive", u"Q:\\x\\y", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path.c_str(), nullptr), c.result) << c.name;
  }
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
  // 248 characters are still allowed.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, tooLong.substr(0, 248).c_str(), nullptr), 0);
}

}  // namespace
