// Replacing a whole file through a flushed temporary: the new content with exactly the
// mode asked for, the file kept open when asked, and no temporary left by a failed step.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/files/replace_file.h"
#include "platform/posix/files/retrying_io.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::string Content(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ReadToEnd(fd, &text);
    close(fd);
  }
  return text;
}

TEST(ReplaceFileTest, TheNewContentWithItsModeWhateverTheUmask) {
  TempMachineRoot root;
  const std::string folder = root.At("replaced");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string target = folder + "/store";
  mode_t before = umask(077);
  int first = ReplaceFileDurably(folder, ".tmp-", target, "old", 0644);
  int second = ReplaceFileDurably(folder, ".tmp-", target, "new", 0644);
  umask(before);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(Content(target), "new");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"store"});
}

TEST(ReplaceFileTest, TheKeptDescriptorIsTheNewFile) {
  TempMachineRoot root;
  const std::string target = root.At("store");
  int kept = -1;
  ASSERT_EQ(ReplaceFileDurably(root.path(), ".tmp-", target, "kept", 0600, &kept), 0);
  ASSERT_GE(kept, 0);
  struct stat held {};
  struct stat named {};
  EXPECT_EQ(fstat(kept, &held), 0);
  EXPECT_EQ(stat(target.c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  close(kept);
}

TEST(ReplaceFileTest, AFailedStepLeavesNoTemporaryAndTheOldFile) {
  TempMachineRoot root;
  struct Case {
    const char* what;
    std::string folder;
    std::string target;
    int error;
  };
  ASSERT_EQ(mkdir(root.At("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(root.At("folder/full").c_str(), 0700), 0);
  ASSERT_EQ(close(open(root.At("folder/full/x").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  const Case cases[] = {
      {"no such folder", root.At("missing"), root.At("missing/store"), ENOENT},
      {"rename over a folder that holds entries", root.At("folder"), root.At("folder/full"), EISDIR},
  };
  for (const Case& c : cases) {
    int kept = 0;
    EXPECT_EQ(ReplaceFileDurably(c.folder, ".tmp-", c.target, "data", 0644, &kept), c.error) << c.what;
    EXPECT_EQ(kept, -1) << c.what;
  }
  EXPECT_EQ(Entries(root.At("folder")), std::vector<std::string>{"full"});
  EXPECT_EQ(Entries(root.At("folder/full")), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace hcy::test
