// The machine root: created with its skeleton, and handed on to the programs this process
// starts through the environment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform_test.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(MachineRoot, SetUpWithItsSkeletonAndPassedToChildren) {
  hcy::test::TempMachineRoot root;
  ASSERT_NE(PlatformMachineRoot(), nullptr);
  EXPECT_EQ(std::string(PlatformMachineRoot()), root.path());
  for (const char* folder : {"drive_c/ProgramData", "drive_c/Windows/System32", "dosdevices", "registry",
                             "objects/Global", "objects/pipe"}) {
    EXPECT_TRUE(IsFolder(root.At(folder))) << folder;
  }
  const char* inherited = getenv("HALCYRA_ROOT");
  ASSERT_NE(inherited, nullptr);
  EXPECT_EQ(std::string(inherited), root.path());
}

TEST(MachineRoot, RefusesAnEmptyPath) {
  SetLastError(0);
  EXPECT_FALSE(PlatformSetMachineRoot(""));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

}  // namespace
