// Folder entries by name: delete, folders, attributes and moves.
#include <gtest/gtest.h>

#include "tests/files/files_test_util.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

struct NameCase {
  const WCHAR* name;
  BOOL result;
  DWORD error;
};

class Entries : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(DataPath(HCY_TEXT("full")).c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("full\\inside.txt")), "x"));
    ASSERT_TRUE(CreateDirectoryW(DataPath(HCY_TEXT("empty")).c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("file.txt")), "file"));
  }
  DataFolder root_;
};

TEST_F(Entries, DeleteFileW) {
  NameCase cases[] = {
      {HCY_TEXT("missing.txt"), FALSE, ERROR_FILE_NOT_FOUND}, {HCY_TEXT("nope\\missing.txt"), FALSE, ERROR_PATH_NOT_FOUND},
      {HCY_TEXT("empty"), FALSE, ERROR_ACCESS_DENIED},        {HCY_TEXT("FILE.TXT"), TRUE, 0},
      {HCY_TEXT("file.txt"), FALSE, ERROR_FILE_NOT_FOUND},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(DeleteFileW(DataPath(c.name).c_str()), c.result) << Narrow(c.name);
    if (!c.result) {
      EXPECT_LAST_ERROR(c.error) << Narrow(c.name);
    }
  }
}

TEST_F(Entries, CreateAndRemoveDirectory) {
  NameCase creates[] = {
      {HCY_TEXT("empty"), FALSE, ERROR_ALREADY_EXISTS}, {HCY_TEXT("file.txt"), FALSE, ERROR_ALREADY_EXISTS},
      {HCY_TEXT("nope\\sub"), FALSE, ERROR_PATH_NOT_FOUND}, {HCY_TEXT("new"), TRUE, 0},
  };
  for (const NameCase& c : creates) {
    EXPECT_EQ(CreateDirectoryW(DataPath(c.name).c_str(), nullptr), c.result) << Narrow(c.name);
    if (!c.result) {
      EXPECT_LAST_ERROR(c.error) << Narrow(c.name);
    }
  }
  NameCase removes[] = {
      {HCY_TEXT("full"), FALSE, ERROR_DIR_NOT_EMPTY}, {HCY_TEXT("file.txt"), FALSE, ERROR_DIRECTORY},
      {HCY_TEXT("missing"), FALSE, ERROR_FILE_NOT_FOUND}, {HCY_TEXT("EMPTY"), TRUE, 0}, {HCY_TEXT("new"), TRUE, 0},
  };
  for (const NameCase& c : removes) {
    EXPECT_EQ(RemoveDirectoryW(DataPath(c.name).c_str()), c.result) << Narrow(c.name);
    if (!c.result) {
      EXPECT_LAST_ERROR(c.error) << Narrow(c.name);
    }
  }
  EXPECT_FALSE(Exists(DataPath(HCY_TEXT("empty"))));
}

TEST_F(Entries, FileAttributes) {
  struct Case {
    const WCHAR* name;
    DWORD attributes;
    DWORD error;
  } cases[] = {
      {HCY_TEXT("file.txt"), FILE_ATTRIBUTE_NORMAL, 0},
      {HCY_TEXT("full"), FILE_ATTRIBUTE_DIRECTORY, 0},
      {HCY_TEXT("missing"), INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {HCY_TEXT("nope\\missing"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithoutArchive(GetFileAttributesW(DataPath(c.name).c_str())), c.attributes) << Narrow(c.name);
    if (c.error) {
      EXPECT_LAST_ERROR(c.error) << Narrow(c.name);
    }
  }
  EXPECT_EQ(GetFileAttributesW(HCY_TEXT("C:\\")), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Entries, MoveFileExW) {
  ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("other.txt")), "other"));
  struct Case {
    const WCHAR* from;
    const WCHAR* to;
    DWORD flags;
    BOOL result;
    DWORD error;
  } cases[] = {
      {HCY_TEXT("missing.txt"), HCY_TEXT("any.txt"), 0, FALSE, ERROR_FILE_NOT_FOUND},
      {HCY_TEXT("file.txt"), HCY_TEXT("other.txt"), 0, FALSE, ERROR_ALREADY_EXISTS},
      {HCY_TEXT("file.txt"), HCY_TEXT("full"), MOVEFILE_REPLACE_EXISTING, FALSE, ERROR_ACCESS_DENIED},
      {HCY_TEXT("file.txt"), HCY_TEXT("nope\\x.txt"), 0, FALSE, ERROR_PATH_NOT_FOUND},
      {HCY_TEXT("file.txt"), HCY_TEXT("other.txt"), MOVEFILE_REPLACE_EXISTING, TRUE, 0},
      {HCY_TEXT("other.txt"), HCY_TEXT("Other.TXT"), 0, TRUE, 0},  // a change of letter case only
      {HCY_TEXT("empty"), HCY_TEXT("moved"), 0, TRUE, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveFileExW(DataPath(c.from).c_str(), DataPath(c.to).c_str(), c.flags), c.result) << Narrow(c.from);
    if (!c.result) {
      EXPECT_LAST_ERROR(c.error) << Narrow(c.from);
    }
  }
  EXPECT_FALSE(Exists(DataPath(HCY_TEXT("file.txt"))));
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("other.txt"))), "file");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(DataPath(HCY_TEXT("other.txt")).c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // Windows renames to the new letter case; Wine keeps the old name.
  if (!RunningOnWine()) {
    EXPECT_EQ(WideString(found.cFileName), HCY_TEXT("Other.TXT"));
  }
  FindClose(search);
  EXPECT_EQ(GetFileAttributesW(DataPath(HCY_TEXT("moved")).c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Entries, MoveCannotReplaceAFileInUse) {
  ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("other.txt")), "other"));
  HANDLE busy = Open(DataPath(HCY_TEXT("other.txt")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(DataPath(HCY_TEXT("file.txt")).c_str(), DataPath(HCY_TEXT("other.txt")).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  CloseHandle(busy);
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("other.txt"))), "other");
}

}  // namespace
}  // namespace hcy::test
