// The private cupsd's own reports: a daemon that never started still answers for its log.
#include "tests/cups/cupsd_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

// A failed setup leaves no daemon and no log: the failure says why, and the log's tail is
// empty rather than an error, so a failing test's report of it cannot end the run.
TEST(CupsdRunnerReport, ASetupThatFailedLeavesAnEmptyLogTail) {
  std::string reason = CupsSkipReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TempMachineRoot temp;
  chmod(temp.path().c_str(), 0700);  // ordinary accounts cannot enter the root: setup refuses it
  CupsdRunner runner(HALCYRA_PATH, temp.At("machine"), false);
  EXPECT_EQ(runner.failure().rfind("halcyra setup --cups failed", 0), 0u) << runner.failure();
  std::string tail = "unset";
  EXPECT_NO_THROW(tail = runner.ErrorLogTail());
  EXPECT_EQ(tail, "");
}

}  // namespace
}  // namespace hcy::test
