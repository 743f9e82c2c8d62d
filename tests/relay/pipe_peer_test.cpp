// The pipe's peer: the monitor writes a job only into a pipe served by the user who
// printed it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/platform_cxx.h"
#include "platform/platform_test.h"
#include "relay/pipe_peer.h"
#include "tests/relay/fake_spooler.h"
#include "tests/relay/relay_fixture.h"
#include "tests/relay/test_pipe_server.h"
#include "tests/support/reachable_program.h"

namespace hcy::test {
namespace {

const uid_t kOtherUid = 1234;

// An impersonation token of account `uid`.
HANDLE ImpersonationTokenOf(uid_t uid) {
  HANDLE primary = nullptr;
  if (!PlatformTokenForUid(uid, &primary)) return nullptr;
  HANDLE token = nullptr;
  if (!DuplicateTokenEx(primary, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, &token)) {
    token = nullptr;
  }
  CloseHandle(primary);
  return token;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pipe planter run as another account; killed and reaped when it goes, whatever
// became of the test.
class Planter {
 public:
  Planter(const TempMachineRoot& root, const std::u16string& pipeName, uid_t uid)
      : planter_(RELAY_PIPE_PLANTER_PATH), record_(root.At("planted/record")) {
    if (planter_.path().empty()) {
      ADD_FAILURE() << planter_.why();
      return;
    }
    // The other account reaches the machine root's objects and its record folder.
    chmod(root.path().c_str(), 0755);
    std::filesystem::create_directories(root.At("planted"));
    chmod(root.At("planted").c_str(), 0777);

    // The other account may not reach the build tree: it runs a copy it can reach.
    std::string program = planter_.path();
    std::string name = Narrow(pipeName);
    std::string rootSetting = "HALCYRA_ROOT=" + root.path();
    char* arguments[] = {program.data(), name.data(), record_.data(), nullptr};
    char* environment[] = {rootSetting.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
      execve(program.c_str(), arguments, environment);
      _exit(127);
    }
  }
  ~Planter() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool AwaitListening() {
    if (pid_ <= 0) return false;
    for (int i = 0; i < 1000; ++i) {
      if (std::filesystem::exists(record_ + ".listening")) return true;
      if (std::filesystem::exists(record_)) return false;  // it could not make the pipe
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // What the planter recorded once it has ended, or empty after some seconds.
  std::string AwaitRecord() {
    for (int i = 0; i < 1000 && !reaped_; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        reaped_ = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return ReadWhole(record_);
  }
  std::string RecordSoFar() const { return ReadWhole(record_); }

 private:
  ReachableProgram planter_;
  std::string record_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

class PipePeerTest : public RelayJobTest {};

TEST_F(PipePeerTest, APipeOfThePrintingUserPasses) {
  PipeServer server;
  HANDLE pipe = server.Connect();
  JobThread job;
  EXPECT_TRUE(job.RunBool([&] { return IsPipeServedByPrintingUser(pipe); }));
  CloseHandle(pipe);
}

// An administrator's objects belong to Administrators by default, so a UI program run
// elevated serves a pipe owned by a group: its own account is what counts.
TEST_F(PipePeerTest, APipeOwnedByAGroupPassesWhenItsServerIsThePrintingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root creates objects owned by a group";
  PipeServer server;
  HANDLE pipe = server.Connect();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  LocalFree(descriptor);

  JobThread job;
  DWORD error = 0;
  EXPECT_TRUE(job.RunBool([&] { return IsPipeServedByPrintingUser(pipe); }, &error)) << error;
  CloseHandle(pipe);
}

// The server's process is read as the monitor's own account; a thread that cannot act for
// the printing user again afterwards passes no pipe and reports why.
TEST_F(PipePeerTest, AFailedReturnToThePrintingUserPassesNoPipe) {
  PipeServer server;
  HANDLE pipe = server.Connect();
  JobThread job;
  DWORD error = 0;
  BOOL stillImpersonating = TRUE;
  EXPECT_FALSE(job.RunBool(
      [&] {
        // The first SetThreadToken sets the impersonation aside, the second takes it up.
        PlatformTestFailCalls(PLATFORM_CALLS_THREAD_TOKEN, ERROR_NOT_ENOUGH_MEMORY, 2, FALSE);
        BOOL passed = IsPipeServedByPrintingUser(pipe);
        DWORD checkError = GetLastError();
        PlatformTestFailCalls(PLATFORM_CALLS_THREAD_TOKEN, 0, 0, FALSE);
        HANDLE token = nullptr;
        stillImpersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
        if (token != nullptr) CloseHandle(token);
        SetLastError(checkError);
        return passed;
      },
      &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_FALSE(stillImpersonating);
  CloseHandle(pipe);
}

TEST_F(PipePeerTest, WithoutAPrintingUserNoPipePasses) {
  PipeServer server;
  HANDLE pipe = server.Connect();
  BOOL passed = TRUE;
  DWORD error = 0;
  std::thread([&] {
    passed = IsPipeServedByPrintingUser(pipe);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(passed);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(pipe);
}

TEST_F(PipePeerTest, APipeServedByAnotherUserFails) {
  if (geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
  PipeServer server;
  HANDLE pipe = server.Connect();
  HANDLE other = ImpersonationTokenOf(kOtherUid);
  ASSERT_NE(other, nullptr);
  {
    JobThread job(other);
    DWORD error = 0;
    EXPECT_FALSE(job.RunBool([&] { return IsPipeServedByPrintingUser(pipe); }, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  CloseHandle(other);
  CloseHandle(pipe);
}

TEST_F(PipePeerTest, APipePlantedUnderTheJobsNameByAnotherUserNeverReceivesAByte) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root";
  InstallProbe();
  // The mutexes are the printing user's, the pipe under the job's name another account's.
  StartUi(names(), UiBehaviour::kNoPipe);
  Planter planter(root(), names().pipe, kOtherUid);
  ASSERT_TRUE(planter.AwaitListening()) << planter.RecordSoFar();

  JobThread job;
  DWORD error = 0;
  EXPECT_FALSE(Start(job, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(LinesOfLastStart(),
            (std::vector<LogLine>{{"-- Document", "", "Report"},
                                  {"Qv3StartDocPort : NamedPipeConnect", "FALSE",
                                   "PipeName:\"" + Narrow(names().pipe) + "\", ErrorCode:5"},
                                  {"Qv3StartDocPort:Error", "", ""}}));
  EXPECT_EQ(FakeSpoolerCommands(kJobId), std::vector<DWORD>{JOB_CONTROL_CANCEL});
  ExpectPortFree();

  // Whatever the spooler still tries, nothing reaches the planted pipe.
  DWORD written = 0;
  EXPECT_FALSE(Write(job, "secret document", &written));
  EXPECT_EQ(planter.AwaitRecord(), "received:0");
}

}  // namespace
}  // namespace hcy::test
