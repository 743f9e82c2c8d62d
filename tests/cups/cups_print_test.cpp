// Printing through a private cupsd: jobs lp'd by an ordinary account travel the halcyra
// backend, the spooler host and the monitor to the UI program, which files them as that
// account; CUPS reports each job's end as the UI program and the relay saw it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/cups/cups_job_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

class CupsPrintTest : public CupsJobTest {
 protected:
  void SetUp() override {
    StartCupsd();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(cupsd_->AddQueue("Q", "halcyra:/HALCYRA1:"));
  }
};

TEST_F(CupsPrintTest, AJobOfAnOrdinaryAccountIsFiledByteForByteUnderItsTitleAsThatAccount) {
  const std::string data = PatternData(1 << 20, 1);
  int job = cupsd_->Submit("Q", "Quarterly report", JobFile("report.prn", data), NobodyUid());
  ASSERT_NE(job, 0);
  EXPECT_EQ(cupsd_->WaitForJobEnd(job), kJobCompleted);
  const std::string folder = FiledFolder("Quarterly report");
  ASSERT_NE(folder, "") << "no job filed under the title";
  EXPECT_TRUE(ReadWhole(folder + "/data.prn") == data) << folder << "/data.prn differs from what was printed";
  EXPECT_NE(ReadWhole(folder + "/job.json").find("\"outcome\": \"completed\""), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat((folder + "/data.prn").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, NobodyUid()) << "the UI program did not run as the account that printed";
  EXPECT_TRUE(fs::is_directory(DataFolder() + "/UI-S-1-5-21-0-0-0-" + std::to_string(NobodyUid())));
}

TEST_F(CupsPrintTest, AJobTheUiProgramCancelsEndsCanceledInCups) {
  UseScriptedUi("behaviour=cancel\n");
  int job = cupsd_->Submit("Q", "Refused", JobFile("refused.prn", PatternData(4096, 2)), NobodyUid());
  ASSERT_NE(job, 0);
  EXPECT_EQ(cupsd_->WaitForJobEnd(job), kJobCanceled);
}

TEST_F(CupsPrintTest, AUriNamingNoPortOfTheMonitorStopsTheQueueWithTheReason) {
  ASSERT_TRUE(cupsd_->AddQueue("Nowhere", "halcyra:/NOSUCH9:"));
  int job = cupsd_->Submit("Nowhere", "Lost", JobFile("lost.prn", PatternData(4096, 3)), NobodyUid());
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
