// Host names that no Windows path can reach, in a search of the Linux layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/files/files_linux_util.h"

namespace hcy::test {
namespace {

TEST(FindLinux, NamesNoWindowsPathReachesAreLeftOut) {
  DataFolder root;
  ASSERT_TRUE(CreateDirectoryW(DataPath(HCY_TEXT("dir")).c_str(), nullptr));
  std::string folder = HostDataPath(root, "dir/");
  for (std::string name : {"bad\xff.log", "good.log"}) {
    FILE* file = fopen((folder + name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
  }
  EXPECT_EQ(Search(DataPath(HCY_TEXT("dir\\*.log"))), Names{"good.log"});
}


// A fresh machine root's drive C holds the layer's own skeleton; a drive's root lists no
// "." and "..".
TEST(FindLinux, DriveRoot) {
  DataFolder root;
  EXPECT_EQ(Search(HCY_TEXT("C:\\*")), (Names{"Program Files", "ProgramData", "Windows"}));
}

}  // namespace
}  // namespace hcy::test
