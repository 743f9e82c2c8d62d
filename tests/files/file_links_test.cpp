// Symbolic and hard links: what an open through FILE_FLAG_OPEN_REPARSE_POINT sees and does,
// and the link count that tells a hard link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/files/files_linux_util.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

const DWORD kReparse = FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL;

class Links : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("target.log")), "keep"));
    ASSERT_EQ(symlink("target.log", HostDataPath(root_, "link.log").c_str()), 0);
  }
  BY_HANDLE_FILE_INFORMATION Info(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info = {};
    EXPECT_TRUE(GetFileInformationByHandle(file, &info));
    return info;
  }
  DataFolder root_;
};

TEST_F(Links, ReparsePointOpenGetsTheLinkItself) {
  for (DWORD disposition : {OPEN_ALWAYS, OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    HANDLE link = Open(DataPath(HCY_TEXT("link.log")), GENERIC_WRITE, 0, disposition, kReparse);
    ASSERT_NE(link, INVALID_HANDLE_VALUE) << disposition;
    EXPECT_EQ(Info(link).dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(link, "x", 1, &written, nullptr));
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    char buffer[4];
    EXPECT_FALSE(ReadFile(link, buffer, sizeof buffer, &written, nullptr));
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    CloseHandle(link);
  }
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("target.log"))), "keep");
  EXPECT_EQ(GetFileAttributesW(DataPath(HCY_TEXT("link.log")).c_str()), FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(Links, DanglingLinkIsNotFollowedIntoANewFile) {
  ASSERT_EQ(symlink("elsewhere.log", HostDataPath(root_, "dangling.log").c_str()), 0);
  HANDLE link = Open(DataPath(HCY_TEXT("dangling.log")), GENERIC_WRITE, 0, OPEN_ALWAYS, kReparse);
  ASSERT_NE(link, INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Info(link).dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
  CloseHandle(link);
  EXPECT_FALSE(Exists(DataPath(HCY_TEXT("elsewhere.log"))));
}

TEST_F(Links, WithoutTheFlagLinksAreFollowed) {
  HANDLE file = Open(DataPath(HCY_TEXT("link.log")), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Info(file).dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadRest(file), "keep");
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "!", 1, &written, nullptr));
  // The target is the file that is open: its name is refused to others now.
  EXPECT_EQ(Open(DataPath(HCY_TEXT("target.log")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  CloseHandle(file);
  EXPECT_EQ(ReadWholeFile(DataPath(HCY_TEXT("target.log"))), "keep!");
}

TEST_F(Links, ReparsePointFlagOnAPlainFileOpensIt) {
  HANDLE file = Open(DataPath(HCY_TEXT("target.log")), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, kReparse);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info = Info(file);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
  EXPECT_EQ(info.nFileSizeLow, 4u);
  EXPECT_EQ(ReadRest(file), "keep");
  CloseHandle(file);
}

TEST_F(Links, HardLinkCountAndIdentity) {
  ASSERT_EQ(link(HostDataPath(root_, "target.log").c_str(), HostDataPath(root_, "second.log").c_str()), 0);
  HANDLE first = Open(DataPath(HCY_TEXT("target.log")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, kReparse);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info = Info(first);
  EXPECT_EQ(info.nNumberOfLinks, 2u);
  // Both names are one file: its share mode holds under either.
  EXPECT_EQ(Open(DataPath(HCY_TEXT("second.log")), GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  HANDLE second = Open(DataPath(HCY_TEXT("second.log")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION other = Info(second);
  EXPECT_EQ(other.nFileIndexLow, info.nFileIndexLow);
  EXPECT_EQ(other.nFileIndexHigh, info.nFileIndexHigh);
  EXPECT_EQ(other.dwVolumeSerialNumber, info.dwVolumeSerialNumber);
  CloseHandle(second);
  CloseHandle(first);
}

}  // namespace
}  // namespace hcy::test
