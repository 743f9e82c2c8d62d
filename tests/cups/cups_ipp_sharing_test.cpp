// IPP sharing, the way an installation grows past one machine: a second cupsd whose queue
// points at the first one's shared Halcyra queue over loopback IPP forwards a job, which the
// UI program files byte for byte as the account that printed, and both daemons report the
// job completed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/cups/cups_job_fixture.h"

namespace hcy::test {
namespace {

class CupsIppSharingTest : public CupsJobTest {
 protected:
  void SetUp() override {
    StartCupsd(true);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(cupsd_->AddQueue("Q", "halcyra:/HALCYRA1:"));
    ASSERT_NE(cupsd_->port(), 0);
    // The second daemon needs no halcyra backend: its queue is an IPP client of the first.
    forwarder_ = std::make_unique<PrivateCupsd>("", false);
    ASSERT_EQ(forwarder_->failure(), "");
    ASSERT_TRUE(forwarder_->AddQueue("Remote", "ipp://127.0.0.1:" + std::to_string(cupsd_->port()) + "/printers/Q"));
  }

  std::unique_ptr<PrivateCupsd> forwarder_;
};

TEST_F(CupsIppSharingTest, AJobIntoASecondCupsdIsForwardedAndFiledByteForByte) {
  const std::string data = PatternData(4 << 20, 30);
  int job = forwarder_->Submit("Remote", "Shared report", JobFile("shared.prn", data), NobodyUid());
  ASSERT_NE(job, 0);
  EXPECT_EQ(forwarder_->WaitForJobEnd(job), kJobCompleted);

  std::vector<CupsJob> forwarded = JobsTitled(*cupsd_, "Shared report");
  ASSERT_EQ(forwarded.size(), 1u) << "the first cupsd did not receive the job once";
  EXPECT_EQ(cupsd_->WaitForJobEnd(forwarded[0].id), kJobCompleted);
  EXPECT_EQ(forwarded[0].user, "nobody");

  const std::string folder = FiledFolderOfCupsJob(forwarded[0].id, "Q");
  ASSERT_NE(folder, "") << "the first cupsd's job was not filed";
  EXPECT_EQ(folder, FiledFolder("Shared report")) << "the filing is not under the job's title";
  EXPECT_TRUE(ReadWhole(folder + "/data.prn") == data) << folder << "/data.prn differs from what was printed";
  EXPECT_NE(ReadWhole(folder + "/job.json").find("\"outcome\": \"completed\""), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat((folder + "/data.prn").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, NobodyUid()) << "the UI program did not run as the account that printed";
}

}  // namespace
}  // namespace hcy::test
