// The UI launcher: the program it starts, how, and the line it writes when it cannot.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/platform_cxx.h"
#include "relay/ui_launcher.h"
#include "tests/relay/relay_fixture.h"

namespace hcy::test {
namespace {

class UiLauncherTest : public RelayTest {
 protected:
  const JobNames names_ = {u"\\\\.\\pipe\\WJXMonUI-20261222101112123", u"Global\\WJXMonUI_Ready-20261222101112124",
                           u"Global\\WJXMonUI_Cancel-20261222101112125"};

  BOOL Invoke(DWORD jobId, DWORD* error, const std::u16string* pipeName = nullptr) {
    const std::u16string& pipe = pipeName != nullptr ? *pipeName : names_.pipe;
    BOOL started = InvokeUI(port(), pipe.c_str(), names_.ready.c_str(), names_.cancel.c_str(), jobId);
    *error = GetLastError();
    return started;
  }
};

TEST_F(UiLauncherTest, StartsTheProgramWithTheFiveArgumentsAndTheSpoolerEnvironment) {
  InstallProbe();
  setenv("RELAY_PROBE_MARK", "spooler-environment", 1);
  port()->hPipe = INVALID_HANDLE_VALUE;  // as after an earlier job
  JobThread job;
  DWORD error = 0;
  EXPECT_TRUE(job.RunBool([&] { return Invoke(4294967295u, &error); })) << "last error " << error;
  unsetenv("RELAY_PROBE_MARK");

  EXPECT_EQ(port()->hPipe, nullptr);
  EXPECT_EQ(AwaitProbeRecord(), (std::vector<std::string>{"arg:", "arg:" + Narrow(names_.pipe),
                                                          "arg:" + Narrow(names_.ready), "arg:" + Narrow(names_.cancel),
                                                          "arg:C:\\ProgramData\\Corvantis\\Halcyra", "arg:4294967295",
                                                          "mark:spooler-environment", "group-leader:1",
                                                          "uid:" + std::to_string(getuid())}));
  EXPECT_TRUE(RelayLines().empty());
}

TEST_F(UiLauncherTest, StartsTheProgramAsTheUserTheThreadImpersonates) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root";
  const DWORD kOtherUid = 1234;
  InstallProbe();
  // The other account reaches the program and writes its record beside it.
  std::filesystem::permissions(root().path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
  std::filesystem::create_directories(root().At("records"));
  std::filesystem::permissions(root().At("records"), std::filesystem::perms::all);
  SetProbeRecordPath(root().At("records/probe-record"));

  HANDLE primary = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(kOtherUid, &primary));
  HANDLE token = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, &token));
  CloseHandle(primary);
  {
    JobThread job(token);
    DWORD error = 0;
    EXPECT_TRUE(job.RunBool([&] { return Invoke(7, &error); })) << "last error " << error;
  }
  CloseHandle(token);

  std::vector<std::string> lines = AwaitProbeRecord();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "uid:" + std::to_string(kOtherUid));
}

TEST_F(UiLauncherTest, APortThatHoldsAPipeStartsNothing) {
  InstallProbe();
  HANDLE held = CreateMutexW(nullptr, FALSE, nullptr);
  port()->hPipe = held;
  JobThread job;
  DWORD error = 0;
  EXPECT_TRUE(job.RunBool([&] { return Invoke(1, &error); }));
  EXPECT_EQ(port()->hPipe, held);
  port()->hPipe = INVALID_HANDLE_VALUE;
  CloseHandle(held);

  // A started probe writes its record within milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ProbeRecord().empty());
  EXPECT_TRUE(RelayLines().empty());
}

TEST_F(UiLauncherTest, EachFailureWritesOneLineAndKeepsTheFailingCallsError) {
  struct Case {
    const char* what;
    bool installFolder;
    bool program;
    bool impersonating;
    size_t pipeNameLength;  // 0: the job's usual name
    const char* tag;
    DWORD expectedError;    // 0: whatever the lookup reports
  } cases[] = {
      {"no install folder", false, false, true, 0, "InvokeUI : LoadRegAppPath", 0},
      {"caller impersonates nobody", true, true, false, 0, "InvokeUI : OpenThreadToken", ERROR_NO_TOKEN},
      {"command line over the platform's limit", true, true, true, UI_COMMAND_LINE_MAX_CHARS,
       "InvokeUI : CreateProcessAsUser", ERROR_FILENAME_EXCED_RANGE},
      {"program missing", true, false, true, 0, "InvokeUI : CreateProcessAsUser", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.installFolder) InstallProbe();
    std::error_code ignored;
    if (!c.program) std::filesystem::remove(root().At("drive_c/Program Files/Corvantis/Halcyra/zolMonitorUI.exe"), ignored);
    size_t before = RelayLines().size();

    std::u16string longPipeName(c.pipeNameLength, u'p');
    const std::u16string* pipeName = c.pipeNameLength != 0 ? &longPipeName : nullptr;
    DWORD error = 0;
    BOOL started = FALSE;
    if (c.impersonating) {
      JobThread job;
      started = job.RunBool([&] { return Invoke(5, &error, pipeName); });
    } else {
      std::thread([&] { started = Invoke(5, &error, pipeName); }).join();
    }
    EXPECT_FALSE(started);
    if (c.expectedError != 0) {
      EXPECT_EQ(error, c.expectedError);
    }
    EXPECT_NE(error, 0u);

    std::vector<LogLine> lines = RelayLines();
    ASSERT_EQ(lines.size(), before + 1);
    std::string detail = "ErrorCode:" + std::to_string(error);
    if (!c.installFolder) detail += " Path\xEF\xBC\x9A";  // the full-width colon, and the empty folder
    EXPECT_EQ(lines.back(), (LogLine{c.tag, "FALSE", detail}));
  }
  // None of them started the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ProbeRecord().empty());
}

}  // namespace
}  // namespace hcy::test
