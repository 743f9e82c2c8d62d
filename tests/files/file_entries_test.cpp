// Folder entries by name: delete, folders, attributes and moves.
#include <gtest/gtest.h>

#include "tests/files/files_test_util.h"

namespace hcy::test {
namespace {

struct NameCase {
  const char16_t* name;
  BOOL result;
  DWORD error;
};

class Entries : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(DataPath(u"full").c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(DataPath(u"full\\inside.txt"), "x"));
    ASSERT_TRUE(CreateDirectoryW(DataPath(u"empty").c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(DataPath(u"file.txt"), "file"));
  }
  TempMachineRoot root_;
};

TEST_F(Entries, DeleteFile) {
  NameCase cases[] = {
      {u"missing.txt", FALSE, ERROR_FILE_NOT_FOUND}, {u"nope\\missing.txt", FALSE, ERROR_PATH_NOT_FOUND},
      {u"empty", FALSE, ERROR_ACCESS_DENIED},        {u"FILE.TXT", TRUE, 0},
      {u"file.txt", FALSE, ERROR_FILE_NOT_FOUND},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(DeleteFileW(DataPath(c.name).c_str()), c.result) << Narrow(c.name);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error) << Narrow(c.name);
    }
  }
}

TEST_F(Entries, CreateAndRemoveDirectory) {
  NameCase creates[] = {
      {u"empty", FALSE, ERROR_ALREADY_EXISTS}, {u"file.txt", FALSE, ERROR_ALREADY_EXISTS},
      {u"nope\\sub", FALSE, ERROR_PATH_NOT_FOUND}, {u"new", TRUE, 0},
  };
  for (const NameCase& c : creates) {
    EXPECT_EQ(CreateDirectoryW(DataPath(c.name).c_str(), nullptr), c.result) << Narrow(c.name);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error) << Narrow(c.name);
    }
  }
  NameCase removes[] = {
      {u"full", FALSE, ERROR_DIR_NOT_EMPTY}, {u"file.txt", FALSE, ERROR_DIRECTORY},
      {u"missing", FALSE, ERROR_FILE_NOT_FOUND}, {u"EMPTY", TRUE, 0}, {u"new", TRUE, 0},
  };
  for (const NameCase& c : removes) {
    EXPECT_EQ(RemoveDirectoryW(DataPath(c.name).c_str()), c.result) << Narrow(c.name);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error) << Narrow(c.name);
    }
  }
  EXPECT_FALSE(Exists(DataPath(u"empty")));
}

TEST_F(Entries, FileAttributes) {
  struct Case {
    const char16_t* name;
    DWORD attributes;
    DWORD error;
  } cases[] = {
      {u"file.txt", FILE_ATTRIBUTE_NORMAL, 0},
      {u"full", FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {u"nope\\missing", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileAttributesW(DataPath(c.name).c_str()), c.attributes) << Narrow(c.name);
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << Narrow(c.name);
    }
  }
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Entries, MoveFile) {
  ASSERT_TRUE(WriteWholeFile(DataPath(u"other.txt"), "other"));
  struct Case {
    const char16_t* from;
    const char16_t* to;
    DWORD flags;
    BOOL result;
    DWORD error;
  } cases[] = {
      {u"missing.txt", u"any.txt", 0, FALSE, ERROR_FILE_NOT_FOUND},
      {u"file.txt", u"other.txt", 0, FALSE, ERROR_ALREADY_EXISTS},
      {u"file.txt", u"full", MOVEFILE_REPLACE_EXISTING, FALSE, ERROR_ACCESS_DENIED},
      {u"file.txt", u"nope\\x.txt", 0, FALSE, ERROR_PATH_NOT_FOUND},
      {u"file.txt", u"other.txt", MOVEFILE_REPLACE_EXISTING, TRUE, 0},
      {u"other.txt", u"Other.TXT", 0, TRUE, 0},  // a change of letter case only
      {u"empty", u"moved", 0, TRUE, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveFileExW(DataPath(c.from).c_str(), DataPath(c.to).c_str(), c.flags), c.result) << Narrow(c.from);
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error) << Narrow(c.from);
    }
  }
  EXPECT_FALSE(Exists(DataPath(u"file.txt")));
  EXPECT_EQ(ReadWholeFile(DataPath(u"other.txt")), "file");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(DataPath(u"other.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(found.cFileName), u"Other.TXT");
  FindClose(search);
  EXPECT_EQ(GetFileAttributesW(DataPath(u"moved").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Entries, MoveCannotReplaceAFileInUse) {
  ASSERT_TRUE(WriteWholeFile(DataPath(u"other.txt"), "other"));
  HANDLE busy = Open(DataPath(u"other.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(DataPath(u"file.txt").c_str(), DataPath(u"other.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(busy);
  EXPECT_EQ(ReadWholeFile(DataPath(u"other.txt")), "other");
}

}  // namespace
}  // namespace hcy::test
