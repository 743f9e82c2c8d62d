// Paths the Linux layer's folder creation reads its own way: "/" separates like "\", and a
// drive-relative path is refused rather than resolved against the drive's current folder.
#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace hcy::test {
namespace {

TEST(ShellFoldersLinux, PathForms) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, folder.At(HCY_TEXT("Logs/Old\\")).c_str(), nullptr), 0);
  EXPECT_EQ(GetFileAttributesW(folder.At(HCY_TEXT("Logs\\Old")).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, HCY_TEXT("C:ProgramData"), nullptr), ERROR_BAD_PATHNAME);
}

}  // namespace
}  // namespace hcy::test
