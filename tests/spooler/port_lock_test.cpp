// One port, two spooler hosts on one machine root: the port serves one job at a time
// across both, while another port runs; a job that waits for the port can be deleted or
// stopped.
#include "spooler/port_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;

// How long a job is given to reach the port while another host holds it: long enough for
// a job that ignores the other host to get there, short enough to keep the suite quick.
constexpr DWORD kGraceMs = 300;

// Holds its job after the first WritePort, inside its document, until the test lets go or
// goes away.
void HoldAfterFirstWrite(void* context, DWORD, SpoolerJobStep step, DWORD writeCount) {
  if (step != SPOOLER_STEP_AFTER_WRITE || writeCount != 1) return;
  const auto* channel = static_cast<const ChildChannel*>(context);
  channel->Send('h');
  channel->Receive();
}

// A spooler host of its own on the test's machine root: runs one job on "Printer One"
// (port P1:), holds it mid-document ('h') until the test says go, then reports its clean
// end ('e').
HCY_CHILD_BODY(HoldPortOne) {
  if (!SpoolerStart()) return 1;
  const std::vector<BYTE> data(2000, 'c');
  SpoolerJobRequest request{};
  request.printer = u"Printer One";
  request.data = data.data();
  request.dataBytes = static_cast<DWORD>(data.size());
  request.bufferBytes = 1000;
  request.stepHook = HoldAfterFirstWrite;
  request.stepContext = const_cast<ChildChannel*>(&channel);
  DWORD id = 0;
  if (!SpoolerTestSubmitJob(&request, &id)) return 2;
  SpoolerJobResult result{};
  if (!SpoolerWaitJob(id, 20000, &result)) return 3;
  if (result.status != JOB_STATUS_COMPLETE) return 4;
  channel.Send('e');
  SpoolerStop();
  return 0;
}

// Notes, as a job reaches StartDocPort, whether the other host still held the port then.
struct StartWatch {
  static void Hook(void* context, DWORD, SpoolerJobStep step, DWORD) {
    if (step != SPOOLER_STEP_BEFORE_START_DOC) return;
    auto* watch = static_cast<StartWatch*>(context);
    std::lock_guard<std::mutex> guard(watch->lock);
    watch->reached = true;
    watch->otherHostHeld = !watch->otherHostLetGo;
    watch->changed.notify_all();
  }
  bool WaitReached(DWORD ms) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return reached; });
  }
  void OtherHostLetsGo() {
    std::lock_guard<std::mutex> guard(lock);
    otherHostLetGo = true;
  }

  std::mutex lock;
  std::condition_variable changed;
  bool reached = false;
  bool otherHostHeld = false;
  bool otherHostLetGo = false;
};

class PortLockTest : public JobTest {
 protected:
  // Starts the child host and waits until its job holds P1: mid-document; then starts this
  // process's spooler again. The child is forked while this process runs no spooler.
  void StartHolder() {
    SpoolerStop();
    holder_ = std::make_unique<ChildProcess>(HoldPortOne);
    ASSERT_TRUE(holder_->started());
    ASSERT_EQ(holder_->Receive(), 'h');
    ASSERT_TRUE(SpoolerStart());
  }
  // Lets the child's job go on and checks that it ended cleanly.
  void ReleaseHolder() {
    holder_->Send('g');
    EXPECT_EQ(holder_->Receive(), 'e');
    EXPECT_EQ(holder_->Join(), 0);
  }

  static BOOL SendCommand(DWORD jobId, DWORD command) {
    HANDLE server = nullptr;
    if (!OpenPrinterW(nullptr, &server, nullptr)) return FALSE;
    BOOL sent = SetJobW(server, jobId, 0, nullptr, command);
    ClosePrinter(server);
    return sent;
  }

  static bool ReachedThePort(DWORD jobId) {
    std::lock_guard<std::mutex> guard(Probe().lock);
    for (const auto& call : Probe().calls) {
      if (call.jobId == jobId) return true;
    }
    return false;
  }

  std::unique_ptr<ChildProcess> holder_;  // killed, when still running, as the test ends
};

TEST_F(PortLockTest, APortServesOneJobAtATimeAcrossHostsWhileAnotherPortRuns) {
  StartHolder();
  StartWatch watch;
  const std::vector<BYTE> data = Pattern(3000);
  SpoolerJobRequest one = Request(u"Printer One", data);
  one.stepHook = StartWatch::Hook;
  one.stepContext = &watch;
  SpoolerJobRequest two = Request(u"Printer Two", data);
  DWORD ids[2] = {};
  ASSERT_TRUE(SpoolerTestSubmitJob(&one, &ids[0]));
  ASSERT_TRUE(SpoolerTestSubmitJob(&two, &ids[1]));

  // P2: runs while the other host holds P1:; the job on P1: waits for it.
  SpoolerJobResult result{};
  ASSERT_TRUE(SpoolerWaitJob(ids[1], 10000, &result));
  EXPECT_EQ(result.status, JOB_STATUS_COMPLETE);
  EXPECT_FALSE(watch.WaitReached(kGraceMs)) << "StartDocPort on a port another host is in";

  watch.OtherHostLetsGo();
  ReleaseHolder();
  ASSERT_TRUE(SpoolerWaitJob(ids[0], 10000, &result));
  EXPECT_EQ(result.status, JOB_STATUS_COMPLETE);
  EXPECT_EQ(result.bytesAccepted, 3000u);
  EXPECT_TRUE(watch.reached);
  EXPECT_FALSE(watch.otherHostHeld);
}

TEST_F(PortLockTest, AJobWaitingForThePortEndsWhenDeletedOrWhenTheSpoolerStops) {
  StartHolder();
  const std::vector<BYTE> data = Pattern(100);
  const SpoolerJobRequest request = Request(u"Printer One", data);
  DWORD deleted = 0;
  DWORD stopped = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &deleted));
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &stopped));
  SpoolerJobResult result{};
  EXPECT_FALSE(SpoolerWaitJob(deleted, kGraceMs, &result)) << "ran while another host held its port";

  // Deleted while it waits: it ends without reaching the port, and the next job waits.
  ASSERT_TRUE(SendCommand(deleted, JOB_CONTROL_DELETE));
  ASSERT_TRUE(SpoolerWaitJob(deleted, 10000, &result));
  EXPECT_EQ(result.status, JOB_STATUS_DELETING | JOB_STATUS_DELETED);
  EXPECT_EQ(result.calls, 0u);
  EXPECT_FALSE(SpoolerWaitJob(stopped, kGraceMs, &result)) << "ran while another host held its port";

  // The stop ends the waiting job at once instead of waiting for it.
  auto before = std::chrono::steady_clock::now();
  SpoolerStop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_FALSE(ReachedThePort(deleted));
  EXPECT_FALSE(ReachedThePort(stopped));

  // The abandoned wait let go of the port: once the other host is done, jobs run on it.
  ReleaseHolder();
  ASSERT_TRUE(SpoolerStart());
  EXPECT_EQ(Run(Request(u"Printer One", data)).status, JOB_STATUS_COMPLETE);
}

TEST_F(JobTest, ThePortLockFolderIsTheSpoolersOwnNeverALinkAndPrivate) {
  namespace fs = std::filesystem;
  const fs::path folder = root_.At("drive_c/Windows/System32/spool/PORTS");
  const std::vector<BYTE> data = Pattern(10);
  // A link in the folder's place is refused, and nothing is made where it leads.
  const fs::path elsewhere = root_.At("elsewhere");
  fs::create_directories(elsewhere);
  fs::remove_all(folder);
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(elsewhere, folder);
  SpoolerJobResult refused = Run(Request(u"Printer One", data));
  EXPECT_EQ(refused.engineError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(refused.calls, 0u);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A folder open to others is made private again before it is used.
  fs::remove(folder);
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  EXPECT_EQ(Run(Request(u"Printer One", data)).status, JOB_STATUS_COMPLETE);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(fs::is_empty(folder));
}

TEST(PortLockFileNameTest, NamesEqualButForCaseShareAFileAndNoNameLeavesTheFolder) {
  using hcy::spooler::PortLockFileName;
  EXPECT_EQ(PortLockFileName(u"Halcyra1:"), PortLockFileName(u"HALCYRA1:"));
  EXPECT_EQ(PortLockFileName(u"\u00c4rger:"), PortLockFileName(u"\u00e4RGER:"));
  EXPECT_NE(PortLockFileName(u"P1:"), PortLockFileName(u"P2:"));
  const std::u16string hostile[] = {
      u"",  u".",   u"..",           u"../../etc/passwd",        u"a/b",
      u"/", u"%2F", u"\u0001\u007f", std::u16string(4000, u'x'), std::u16string(300, u'\u00e9')};
  std::set<std::string> names;
  for (const auto& port : hostile) {
    std::string name = PortLockFileName(port);
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_LE(name.size(), 255u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), sizeof hostile / sizeof hostile[0]) << "distinct names share a file";
}

}  // namespace
