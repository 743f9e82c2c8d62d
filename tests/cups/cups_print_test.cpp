// Printing through a private cupsd: jobs lp'd by an ordinary account travel the halcyra
// backend, the spooler host and the monitor to the UI program, which files them as that
// account; CUPS reports each job's end as the UI program and the relay saw it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/cups/private_cupsd.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `size` bytes of every value, different for each `seed`.
std::string Data(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t state = 2654435761u * (seed + 1);
  for (char& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

class CupsPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = CupsSkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    // The UI program runs as the account that printed: the root must be reachable.
    fs::permissions(temp_.path(), fs::perms(0755));
    cupsd_ = std::make_unique<PrivateCupsd>(root_, false);
    ASSERT_EQ(cupsd_->failure(), "");
    ASSERT_TRUE(cupsd_->AddQueue("Q", "halcyra:/HALCYRA1:"));
  }

  // A file every account can read.
  std::string JobFile(const std::string& name, const std::string& content) {
    std::string path = temp_.At(name);
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, fs::perms(0644));
    return path;
  }

  std::string DataFolder() const { return root_ + "/drive_c/ProgramData/Corvantis/Halcyra"; }

  // The folder the UI program filed the job named `document` in (its job.json written),
  // or "".
  std::string FiledFolder(const std::string& document) const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DataFolder() + "/Jobs", error)) {
      std::string record = Read(entry.path().string() + "/job.json");
      if (record.find("\"document\": \"" + document + "\"") != std::string::npos) return entry.path().string();
    }
    return "";
  }

  TempMachineRoot temp_;
  const std::string root_ = temp_.At("machine");
  std::unique_ptr<PrivateCupsd> cupsd_;
};

TEST_F(CupsPrintTest, AJobOfAnOrdinaryAccountIsFiledByteForByteUnderItsTitleAsThatAccount) {
  const std::string data = Data(1 << 20, 1);
  int job = cupsd_->Submit("Q", "Quarterly report", JobFile("report.prn", data), NobodyUid());
  ASSERT_NE(job, 0);
  EXPECT_EQ(cupsd_->WaitForJobEnd(job), kJobCompleted);
  const std::string folder = FiledFolder("Quarterly report");
  ASSERT_NE(folder, "") << "no job filed under the title";
  EXPECT_TRUE(Read(folder + "/data.prn") == data) << folder << "/data.prn differs from what was printed";
  EXPECT_NE(Read(folder + "/job.json").find("\"outcome\": \"completed\""), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat((folder + "/data.prn").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, NobodyUid()) << "the UI program did not run as the account that printed";
  EXPECT_TRUE(fs::is_directory(DataFolder() + "/UI-S-1-5-21-0-0-0-" + std::to_string(NobodyUid())));
}

TEST_F(CupsPrintTest, AJobTheUiProgramCancelsEndsCanceledInCups) {
  const std::string install = root_ + "/drive_c/Program Files/Corvantis/Halcyra";
  fs::copy_file(SCRIPTED_UI_PATH, install + "/zolMonitorUI.exe", fs::copy_options::overwrite_existing);
  fs::permissions(install + "/zolMonitorUI.exe", fs::perms(0755));
  std::ofstream(install + "/behaviour") << "behaviour=cancel\n";
  fs::permissions(install + "/behaviour", fs::perms(0644));
  int job = cupsd_->Submit("Q", "Refused", JobFile("refused.prn", Data(4096, 2)), NobodyUid());
  ASSERT_NE(job, 0);
  EXPECT_EQ(cupsd_->WaitForJobEnd(job), kJobCanceled);
}

TEST_F(CupsPrintTest, AUriNamingNoPortOfTheMonitorStopsTheQueueWithTheReason) {
  ASSERT_TRUE(cupsd_->AddQueue("Nowhere", "halcyra:/NOSUCH9:"));
  int job = cupsd_->Submit("Nowhere", "Lost", JobFile("lost.prn", Data(4096, 3)), NobodyUid());
  ASSERT_NE(job, 0);
  PrinterState printer;
  for (int tries = 0; tries < 300 && printer.state != 5; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    printer = cupsd_->Printer("Nowhere");
  }
  EXPECT_EQ(printer.state, 5) << "the queue was not stopped";
  EXPECT_NE(printer.message.find("NOSUCH9:"), std::string::npos) << printer.message;
  EXPECT_NE(cupsd_->JobState(job), kJobCompleted);
  EXPECT_EQ(FiledFolder("Lost"), "");
}

}  // namespace
}  // namespace hcy::test
