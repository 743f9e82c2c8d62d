// Spool files: private to the spooler's account, never written through a link,
// read from the host file with the rights of the job's account, and removed
// once no spooler holds them, also when the spooler that made them was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/core/path.h"
#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/support/last_error.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;
namespace fs = std::filesystem;

const std::u16string kSpoolFolder = u"C:\\Windows\\System32\\spool\\PRINTERS";
const std::u16string kRecordFolder = u"C:\\Windows\\System32\\spool\\JOBS";

std::string HostPath(const std::u16string &windowsPath) {
  std::string host;
  EXPECT_EQ(hcy::MapWindowsPath(windowsPath.c_str(), &host), ERROR_SUCCESS);
  return host;
}

mode_t ModeOf(const std::string &path) {
  struct stat info = {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The names in the spool folder, sorted.
// The names in the spool folder and in the records' folder beside it.
std::vector<std::string> SpoolFolderNames() {
  std::vector<std::string> names;
  for (const std::u16string &folder : {kSpoolFolder, kRecordFolder}) {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(HostPath(folder), error)) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The id the next job gets.
DWORD NextJobId() {
  HKEY key = CreateKey(SPOOLER_PRINT_KEY);
  DWORD next = 1;
  DWORD bytes = sizeof next;
  RegQueryValueExW(key, u"NextJobId", nullptr, nullptr, reinterpret_cast<BYTE *>(&next), &bytes);
  RegCloseKey(key);
  return next;
}

class SpoolFileTest : public JobTest {
 protected:
  // Submits a job of `data` on "Printer One" and waits until it is held before StartDocPort;
  // its id, or 0 when that failed.
  DWORD SubmitHeld(const std::vector<BYTE> &data) {
    SpoolerJobRequest request = Request(u"Printer One", data);
    request.stepHook = JobGate::Hook;
    request.stepContext = &startGate_;
    DWORD id = 0;
    EXPECT_TRUE(SpoolerTestSubmitJob(&request, &id)) << GetLastError();
    return id && startGate_.WaitReached() ? id : 0;
  }
};

TEST_F(SpoolFileTest, OnlyTheSpoolersAccountCanListOrReadThem) {
  // A folder left open to everyone by an earlier version is closed again.
  SpoolerStop();
  fs::create_directories(HostPath(kSpoolFolder));
  fs::permissions(HostPath(kSpoolFolder), fs::perms(0755));
  ASSERT_TRUE(SpoolerStart());

  const std::vector<BYTE> data = Pattern(100);
  const DWORD id = SubmitHeld(data);
  ASSERT_NE(id, 0u);
  SpoolerJobResult result{};
  ASSERT_TRUE(SpoolerGetJobResult(id, &result));
  EXPECT_EQ(ModeOf(HostPath(kSpoolFolder)), 0700u);
  EXPECT_EQ(ModeOf(HostPath(result.spoolFile)), 0600u);
  // The job's record is every account's to read, its owner's alone to write.
  EXPECT_EQ(ModeOf(HostPath(kRecordFolder)), 0755u);
  EXPECT_EQ(ModeOf(HostPath(kRecordFolder) + "/" + std::to_string(id) + ".SHD"), 0644u);
  startGate_.Release();
  ASSERT_TRUE(SpoolerWaitJob(id, 10000, &result));
  EXPECT_EQ(result.status, JOB_STATUS_COMPLETE);
}

TEST_F(SpoolFileTest, ALinkInTheSpoolFilesPlaceIsNeverWrittenThrough) {
  const std::string target = root_.At("target.txt");
  std::ofstream(target) << "untouched";
  fs::create_directories(HostPath(kSpoolFolder));
  const std::string spoolFile = HostPath(kSpoolFolder) + "/" + std::to_string(NextJobId()) + ".SPL";
  fs::create_symlink(target, spoolFile);

  const std::vector<BYTE> data = Pattern(100);
  SpoolerJobRequest request = Request(u"Printer One", data);
  DWORD id = 0;
  EXPECT_FALSE(SpoolerTestSubmitJob(&request, &id));
  EXPECT_LAST_ERROR(ERROR_FILE_EXISTS);
  std::ifstream stream(target);
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "untouched");
}

TEST_F(SpoolFileTest, AHostFileIsReadWithTheRightsOfTheJobsAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  HANDLE nobody = nullptr;
  if (!PlatformTokenForUser("nobody", &nobody)) GTEST_SKIP() << "no account \"nobody\"";
  CloseHandle(nobody);
  fs::permissions(root_.path(), fs::perms::others_exec, fs::perm_options::add);
  const std::string secret = root_.At("secret.prn");
  std::ofstream(secret) << "root's alone";
  fs::permissions(secret, fs::perms(0600));

  const std::vector<BYTE> none;
  SpoolerJobRequest request = Request(u"Printer One", none);
  request.hostFile = secret.c_str();
  request.user = u"nobody";
  DWORD id = 0;
  EXPECT_FALSE(SpoolerTestSubmitJob(&request, &id));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_EQ(SpoolFolderNames(), std::vector<std::string>{});

  // This process's own account still reads it.
  request.user = nullptr;
  EXPECT_EQ(Run(request).bytesSpooled, 12u);
}

// A record is a job only when the spooler's account owns it: a copy of a live record under
// another id, held locked, is listed when it is the spooler's account's and ignored when it
// is another account's.
TEST_F(SpoolFileTest, ARecordOfAnotherAccountIsNoJob) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file another account's";
  const std::vector<BYTE> data = Pattern(100);
  const DWORD id = SubmitHeld(data);
  ASSERT_NE(id, 0u);
  std::string record;
  {
    std::ifstream stream(HostPath(kRecordFolder) + "/" + std::to_string(id) + ".SHD", std::ios::binary);
    record.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  ASSERT_GE(record.size(), 3 * sizeof(uint32_t));
  HANDLE server = nullptr;
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr)) << GetLastError();
  const struct {
    uid_t owner;
    bool listed;
  } cases[] = {{geteuid(), true}, {65534, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.owner);
    const uint32_t planted = id + 1000;
    std::string copy = record;
    memcpy(&copy[2 * sizeof(uint32_t)], &planted, sizeof planted);  // the header's id
    const std::string path = HostPath(kRecordFolder) + "/" + std::to_string(planted) + ".SHD";
    { std::ofstream(path, std::ios::binary) << copy; }
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    int file = open(path.c_str(), O_RDWR);
    ASSERT_GE(file, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(file, F_OFD_SETLK, &lock), 0);
    DWORD needed = 0;
    DWORD returned = 0;
    std::vector<BYTE> jobs(4096);
    EXPECT_TRUE(EnumJobsW(server, 0, 10, 1, jobs.data(), static_cast<DWORD>(jobs.size()), &needed, &returned))
        << GetLastError();
    ASSERT_EQ(returned, c.listed ? 2u : 1u);
    EXPECT_EQ(reinterpret_cast<const JOB_INFO_1W *>(jobs.data())[0].JobId, id);
    if (c.listed) {
      EXPECT_EQ(reinterpret_cast<const JOB_INFO_1W *>(jobs.data())[1].JobId, planted);
    }
    EXPECT_EQ(GetJobW(server, planted, 1, jobs.data(), static_cast<DWORD>(jobs.size()), &needed), c.listed);
    close(file);
    unlink(path.c_str());
  }
  ClosePrinter(server);
  startGate_.Release();
  SpoolerJobResult result{};
  ASSERT_TRUE(SpoolerWaitJob(id, 10000, &result));
}

// Holds its job before StartDocPort until the test lets go or goes away.
void HoldJob(void *context, DWORD, SpoolerJobStep step, DWORD) {
  if (step != SPOOLER_STEP_BEFORE_START_DOC) return;
  const auto *channel = static_cast<const ChildChannel *>(context);
  channel->Send('h');
  channel->Receive();
}

// A spooler in a process of its own that spools one job and holds it.
HCY_CHILD_BODY(SpoolAndHold) {
  if (!SpoolerStart()) return 1;
  const BYTE data[] = {'h', 'e', 'l', 'd'};
  SpoolerJobRequest request{};
  request.printer = u"Printer One";
  request.data = data;
  request.dataBytes = sizeof data;
  request.stepHook = HoldJob;
  request.stepContext = const_cast<ChildChannel *>(&channel);
  DWORD id = 0;
  if (!SpoolerTestSubmitJob(&request, &id)) return 2;
  channel.Receive();
  return 0;
}

TEST_F(SpoolFileTest, AStartRemovesTheFilesOfAKilledSpoolerAndKeepsThoseOfALiveOne) {
  SpoolerStop();  // the child spools while this process runs no spooler
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "alive");
    ChildProcess child(SpoolAndHold);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.Receive(), 'h');
    // The job's spool file and its record.
    const std::vector<std::string> spooled = SpoolFolderNames();
    ASSERT_EQ(spooled.size(), 2u);
    EXPECT_EQ(spooled[0].substr(spooled[0].size() - 4), ".SHD");
    EXPECT_EQ(spooled[1].substr(spooled[1].size() - 4), ".SPL");
    if (killed) child.Kill();
    ASSERT_TRUE(SpoolerStart());
    EXPECT_EQ(SpoolFolderNames(), killed ? std::vector<std::string>{} : spooled);
    SpoolerStop();
  }
}

}  // namespace
