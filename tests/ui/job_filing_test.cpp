// Filing a job under the product data folder: folder, data.prn, job.json last, owner-only.
#include "ui/job_filing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform_cxx.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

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
  hcy::ui::JobFiling filing;
  ASSERT_EQ(hcy::ui::BeginJobFiling(kDataFolder, kStamp, 42, &filing), 0u);
  EXPECT_EQ(filing.folder, u"C:\\ProgramData\\Corvantis\\Halcyra\\Jobs\\20261222101112123-42");
  std::string folder = JobsHost() + "/20261222101112123-42";
  struct stat status {};
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  const BYTE part1[] = {'a', 0, 'b'};
  const BYTE part2[] = {0xFF, '\n'};
  ASSERT_TRUE(hcy::ui::AppendJobData(&filing, part1, sizeof part1));
  ASSERT_TRUE(hcy::ui::AppendJobData(&filing, part2, sizeof part2));
  EXPECT_FALSE(fs::exists(folder + "/job.json")) << "job.json must come last";

  hcy::ui::JobRecord record{42, u"Report \"Q4\"", 3, hcy::ui::JobOutcome::Completed, 5};
  ASSERT_EQ(hcy::ui::FinishJobFiling(&filing, record), 0u);
  EXPECT_EQ(ReadAll(folder + "/data.prn"), std::string("a\0b\xff\n", 5));
  EXPECT_EQ(ReadAll(folder + "/job.json"), hcy::ui::JobRecordJson(record));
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
    hcy::ui::JobFiling filing;
    EXPECT_EQ(hcy::ui::BeginJobFiling(kDataFolder, kStamp, jobId, &filing), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(filing.dataFile, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::is_empty(planted));
    ++jobId;
  }
  EXPECT_TRUE(fs::is_empty(other));
}

// A reader tells a job still being filed from one whose program ended by
// opening filing.lock: refused while the program files, free (or gone) once it
// has ended.
TEST_F(JobFilingTest, FilingLockIsHeldUntilTheJobHasEnded) {
  std::string lockHost = JobsHost() + "/20261222101112123-";
  const std::u16string lockWindows = u"C:\\ProgramData\\Corvantis\\Halcyra\\Jobs\\20261222101112123-";
  struct {
    const char* name;
    std::function<DWORD(hcy::ui::JobFiling*, DWORD)> end;
    const char* record;  // job.json afterwards, or null for none
  } cases[] = {
      {"filed",
       [](hcy::ui::JobFiling* f, DWORD id) {
         return hcy::ui::FinishJobFiling(f, hcy::ui::JobRecord{id, u"", 0, hcy::ui::JobOutcome::Incomplete, 0});
       },
       "{\"jobId\": 1, \"document\": \"\", \"pages\": 0, \"outcome\": "
       "\"incomplete\", \"bytes\": 0}\n"},
      {"given up", [](hcy::ui::JobFiling* f, DWORD id) { return hcy::ui::FailJobFiling(f, id, "no room"); },
       "{\"jobId\": 2, \"document\": \"\", \"pages\": 0, \"outcome\": "
       "\"failed\", \"bytes\": 0, \"reason\": \"no room\"}\n"},
  };
  DWORD jobId = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hcy::ui::JobFiling filing;
    ASSERT_EQ(hcy::ui::BeginJobFiling(kDataFolder, kStamp, jobId, &filing), 0u);
    std::u16string lock = lockWindows + hcy::Wide(std::to_string(jobId)) + u"\\filing.lock";
    HANDLE probe = CreateFileW(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(probe, INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
    const BYTE data[] = {'x', 'y'};
    ASSERT_TRUE(hcy::ui::AppendJobData(&filing, data, sizeof data));
    EXPECT_EQ(c.end(&filing, jobId), 0u);
    std::string folder = lockHost + std::to_string(jobId);
    EXPECT_FALSE(fs::exists(folder + "/filing.lock"));
    EXPECT_EQ(ReadAll(folder + "/job.json"), c.record);
    // Giving up after the job has ended changes nothing.
    EXPECT_EQ(hcy::ui::FailJobFiling(&filing, jobId, "late"), 0u);
    EXPECT_EQ(ReadAll(folder + "/job.json"), c.record);
    ++jobId;
  }
  EXPECT_EQ(ReadAll(lockHost + "1/data.prn"), "xy");
  EXPECT_FALSE(fs::exists(lockHost + "2/data.prn")) << "a job given up keeps none of its data";
}

TEST_F(JobFilingTest, CreatesMissingParentFolders) {
  hcy::ui::JobFiling filing;
  ASSERT_EQ(hcy::ui::BeginJobFiling(u"C:\\Data\\New\\Product", kStamp, 0, &filing), 0u);
  ASSERT_EQ(hcy::ui::FinishJobFiling(&filing, hcy::ui::JobRecord{}), 0u);
  EXPECT_TRUE(fs::exists(root_.At("drive_c/Data/New/Product/Jobs/20261222101112123-0/data.prn")));
}

}  // namespace
}  // namespace hcy::test
