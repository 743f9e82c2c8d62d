// Files of the Linux layer: host devices, and a null count refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/files/files_linux_util.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

TEST(FileTypeLinux, DiskFilesAndCharacterDevices) {
  DataFolder root;
  ASSERT_EQ(symlink("/dev/null", HostDataPath(root, "null").c_str()), 0);
  HANDLE device = Open(DataPath(HCY_TEXT("null")), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(device), FILE_TYPE_CHAR);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(device, "gone", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  CloseHandle(device);

  HANDLE file = Open(DataPath(HCY_TEXT("plain")), GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
  CloseHandle(file);
  EXPECT_EQ(GetFileType(file), FILE_TYPE_UNKNOWN);
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}


// Documented Win32 allows a null count only with OVERLAPPED; the layer refuses it.
TEST(FileIoLinux, NullCountIsRefused) {
  DataFolder root;
  HANDLE file = Open(DataPath(HCY_TEXT("count.bin")), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(file, "x", 1, nullptr, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  char buffer[4];
  EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, nullptr, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  CloseHandle(file);
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("count.bin"))), "");
}

}  // namespace
}  // namespace hcy::test
