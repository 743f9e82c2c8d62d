// Filing a job under the product data folder: folder, data.prn, job.json last, owner-only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform_cxx.h"
#include "tests/support/temp_machine_root.h"
#include "ui/job_filing.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

const char16_t kDataFolder[] = u"C:\\ProgramData\\Corvantis\\Halcyra";
const char16_t kStamp[] = u"20261222101112123";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class JobFilingTest : public ::testing::Test {
 protected:
  std::string JobsHost() const { return root_.At("drive_c/ProgramData/Corvantis/Halcyra/Jobs"); }
  TempMachineRoot root_;
};

TEST_F(JobFilingTest, FilesDataThenRecordInAnOwnerOnlyFolder) {
  zolui::JobFiling filing;
  ASSERT_EQ(zolui::BeginJobFiling(kDataFolder, kStamp, 42, &filing), 0u);
  EXPECT_EQ(filing.folder, u"C:\\ProgramData\\Corvantis\\Halcyra\\Jobs\\20261222101112123-42");
  std::string folder = JobsHost() + "/20261222101112123-42";
  struct stat status {};
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  const BYTE part1[] = {'a', 0, 'b'};
  const BYTE part2[] = {0xFF, '\n'};
  ASSERT_TRUE(zolui::AppendJobData(&filing, part1, sizeof part1));
  ASSERT_TRUE(zolui::AppendJobData(&filing, part2, sizeof part2));
  EXPECT_FALSE(fs::exists(folder + "/job.json")) << "job.json must come last";

  zolui::JobRecord record{42, u"Report \"Q4\"", 3, zolui::JobOutcome::Completed, 5};
  ASSERT_EQ(zolui::FinishJobFiling(&filing, record), 0u);
  EXPECT_EQ(ReadAll(folder + "/data.prn"), std::string("a\0b\xff\n", 5));
  EXPECT_EQ(ReadAll(folder + "/job.json"), zolui::JobRecordJson(record));
  EXPECT_FALSE(fs::exists(folder + "/job.json.tmp"));
}

TEST_F(JobFilingTest, NeverWritesIntoAnExistingJobFolder) {
  fs::create_directories(JobsHost());
  std::string other = root_.At("elsewhere");
  fs::create_directories(other);
  struct {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a folder", [](const std::string& path) { fs::create_directory(path); }},
      {"a link to another folder", [&](const std::string& path) { fs::create_directory_symlink(other, path); }},
  };
  DWORD jobId = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string planted = JobsHost() + "/20261222101112123-" + std::to_string(jobId);
    c.plant(planted);
    zolui::JobFiling filing;
    EXPECT_EQ(zolui::BeginJobFiling(kDataFolder, kStamp, jobId, &filing), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(filing.dataFile, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::is_empty(planted));
    ++jobId;
  }
  EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(JobFilingTest, CreatesMissingParentFolders) {
  zolui::JobFiling filing;
  ASSERT_EQ(zolui::BeginJobFiling(u"C:\\Data\\New\\Product", kStamp, 0, &filing), 0u);
  zolui::AbandonJobFiling(&filing);
  EXPECT_TRUE(fs::exists(root_.At("drive_c/Data/New/Product/Jobs/20261222101112123-0/data.prn")));
}

}  // namespace
}  // namespace hcy::test
