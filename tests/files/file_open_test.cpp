// CreateFileW: dispositions, access rights, attributes, folders and delete-on-close.
#include <gtest/gtest.h>

#include "tests/files/files_test_util.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct DispositionCase {
  DWORD disposition;
  bool exists;
  bool opens;
  DWORD lastError;
  const char* contentAfter;  // null: the file does not exist afterwards
};

class Dispositions : public testing::TestWithParam<DispositionCase> {};

TEST_P(Dispositions, ResultLastErrorAndContent) {
  const DispositionCase& c = GetParam();
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("x.log"));
  if (c.exists) {
    ASSERT_TRUE(WriteWholeFile(path, "old"));
  }
  SetLastError(12345);
  HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
  EXPECT_LAST_ERROR(c.lastError);
  EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
  if (file != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(CloseHandle(file));
  }
  if (c.contentAfter) {
    EXPECT_EQ(ReadWholeFile(path), c.contentAfter);
  } else {
    EXPECT_FALSE(Exists(path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Dispositions,
    testing::Values(DispositionCase{CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
                    DispositionCase{CREATE_NEW, false, true, ERROR_SUCCESS, ""},
                    DispositionCase{CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
                    DispositionCase{CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
                    DispositionCase{OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
                    DispositionCase{OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
                    DispositionCase{OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
                    DispositionCase{OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
                    DispositionCase{TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
                    DispositionCase{TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
                    DispositionCase{0, true, false, ERROR_INVALID_PARAMETER, "old"},
                    DispositionCase{6, false, false, ERROR_INVALID_PARAMETER, nullptr}));

TEST(CreateFileW, MissingFolderIsPathNotFound) {
  DataFolder root;
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
    HANDLE file = Open(DataPath(HCY_TEXT("nope\\x.log")), GENERIC_WRITE, 0, disposition);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << disposition;
    EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND) << disposition;
  }
}

TEST(CreateFileW, ArgumentChecks) {
  DataFolder root;
  ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("x.log")), "old"));
  struct Case {
    DWORD access, share, disposition, flags, error;
  } cases[] = {
      {GENERIC_READ, 0, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},                     // needs write
      {GENERIC_READ, 0x8, OPEN_EXISTING, 0, ERROR_INVALID_PARAMETER},                       // unknown share bit
  };
  for (const Case& c : cases) {
    // Wine opens the file in both cases (and truncates it in the first).
    if (RunningOnWine()) break;
    HANDLE file = Open(DataPath(HCY_TEXT("x.log")), c.access, c.share, c.disposition, c.flags);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.disposition << "/" << c.share;
    EXPECT_LAST_ERROR(c.error) << c.disposition << "/" << c.share;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open(DataPath(HCY_TEXT("x*.log")), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("x.log"))), "old");
}

TEST(CreateFileW, NamesMatchWithoutRegardToCase) {
  DataFolder root;
  ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("Report.Log")), "data"));
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("REPORT.LOG"))), "data");
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("report.log"))), "data");
}

struct AccessCase {
  DWORD access;
  bool reads;
  bool writes;
};

class AccessRights : public testing::TestWithParam<AccessCase> {};

TEST_P(AccessRights, ReadAndWriteNeedTheirRights) {
  const AccessCase& c = GetParam();
  DataFolder root;
  ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("x.log")), "abc"));
  HANDLE file = Open(DataPath(HCY_TEXT("x.log")), c.access, kShareAll, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[8];
  DWORD done = 99;
  EXPECT_EQ(ReadFile(file, buffer, sizeof buffer, &done, nullptr), c.reads ? TRUE : FALSE);
  if (!c.reads) {
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(done, c.reads ? 3u : 0u);
  SetFilePointer(file, 0, nullptr, FILE_END);
  EXPECT_EQ(WriteFile(file, "d", 1, &done, nullptr), c.writes ? TRUE : FALSE);
  if (!c.writes) {
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("x.log"))), c.writes ? "abcd" : "abc");
}

INSTANTIATE_TEST_SUITE_P(Table, AccessRights,
                         testing::Values(AccessCase{GENERIC_READ, true, false}, AccessCase{GENERIC_WRITE, false, true},
                                         AccessCase{GENERIC_READ | GENERIC_WRITE, true, true},
                                         AccessCase{GENERIC_ALL, true, true}, AccessCase{FILE_READ_DATA, true, false},
                                         AccessCase{FILE_WRITE_DATA, false, true},
                                         AccessCase{FILE_APPEND_DATA, false, true}, AccessCase{DELETE, false, false},
                                         AccessCase{FILE_READ_ATTRIBUTES, false, false}, AccessCase{0, false, false}));

TEST(CreateFileW, ReadOnlyAttribute) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("ro.txt"));
  // The creating handle may write, whatever the attribute says.
  HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "ro", 2, &written, nullptr));
  CloseHandle(file);
  EXPECT_EQ(WithoutArchive(GetFileAttributesW(path.c_str())), DWORD(FILE_ATTRIBUTE_READONLY));
  // Wine keeps the attribute in the host file's mode, which an administrator (root) passes.
  if (RunningOnWine()) GTEST_SKIP() << "Wine's read-only attribute does not hold for root";

  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS}) {
    EXPECT_EQ(Open(path, GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(ReadWholeFile(path), "ro");
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
}

TEST(CreateFileW, FoldersNeedBackupSemantics) {
  DataFolder root;
  WideString folder = DataPath(HCY_TEXT("folder"));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_EQ(Open(folder, GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);

  HANDLE handle = Open(folder, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileType(handle), FILE_TYPE_DISK);
  char buffer[4];
  DWORD done = 0;
  EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &done, nullptr));
  CloseHandle(handle);
}

TEST(CreateFileW, DeleteOnCloseRemovesWithTheLastHandle) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("temp.bin"));
  HANDLE first = Open(path, GENERIC_ALL, kShareAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(first, "tmp", 3, &written, nullptr));
  HANDLE second = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);

  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ReadRest(second), "tmp");
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_FALSE(Exists(path));
  // A replacement under the same name is not removed by a stale request.
  ASSERT_TRUE(WriteWholeFile(path, "new"));
  EXPECT_EQ(ReadWholeFile(path), "new");
}

TEST(CreateFileW, DeleteOnCloseNeedsOthersToShareDelete) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("temp.bin"));
  // No DELETE asked for: the flag brings it, so a later opener must share delete.
  HANDLE doomed = Open(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(doomed, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  CloseHandle(doomed);
  EXPECT_FALSE(Exists(path));
}

TEST(CreateFileW, InvalidHandlesAreRefused) {
  DataFolder root;
  DWORD done = 0;
  char buffer[1];
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 1, &done, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  HANDLE file = Open(DataPath(HCY_TEXT("x.log")), GENERIC_READ, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace hcy::test
