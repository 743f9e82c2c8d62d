#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/process/probe_fixture.h"
#include "tests/support/last_error.h"

namespace {

using hcy::test::ProbeReport;
using hcy::test::StartedProcess;

// Above 65535: a call that took 16-bit ids would start the program as another user.
constexpr DWORD kOtherUid = 71234;

struct Token {
  HANDLE handle = nullptr;
  ~Token() {
    if (handle) CloseHandle(handle);
  }
};

class ProcessStart : public ::testing::Test {
 protected:
  // Waits for the started probe to end with 0 and reads its report.
  ProbeReport Finish(StartedProcess& started) {
    EXPECT_EQ(WaitForSingleObject(started.info.hProcess, 10'000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(started.info.hProcess, &code));
    EXPECT_EQ(code, DWORD(0));
    ProbeReport report = hcy::test::ReadProbeReport(probe.reportPath);
    EXPECT_TRUE(report.found);
    return report;
  }

  std::vector<std::string> Sorted(std::vector<std::string> strings) {
    std::sort(strings.begin(), strings.end());
    return strings;
  }

  hcy::test::ProbeRoot probe;
};

enum class Block { Wide, Ansi };

struct ArgumentsCase {
  const char16_t* commandLine;
  DWORD flags;
  Block block;
  std::vector<std::string> expected;
};

// The program gets the command line split into its arguments, exactly the environment
// block given, its own process group when asked, this process's directory, and no
// descriptor but the standard three; its own command line splits back the same way.
TEST_F(ProcessStart, ChildGetsArgumentsEnvironmentAndGroup) {
  const ArgumentsCase cases[] = {
      {u" \\\\.\\pipe\\WJXMonUI-20261222101112123 Global\\WJXMonUI_Ready-20261222101112123 "
       u"Global\\WJXMonUI_Cancel-20261222101112123 \"C:\\ProgramData\\Corvantis\\Halcyra\" 42",
       CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
       Block::Wide,
       {"", "\\\\.\\pipe\\WJXMonUI-20261222101112123", "Global\\WJXMonUI_Ready-20261222101112123",
        "Global\\WJXMonUI_Cancel-20261222101112123", "C:\\ProgramData\\Corvantis\\Halcyra", "42"}},
      {u"probe.exe \"a b\" \"\" c\\\\\\\"d e\\\\ \"f\\\\\"",
       CREATE_UNICODE_ENVIRONMENT,
       Block::Wide,
       {"probe.exe", "a b", "", "c\\\"d", "e\\\\", "f\\"}},
      {u"p\u00e4 x", CREATE_NEW_PROCESS_GROUP, Block::Ansi, {"p\u00e4", "x"}},
  };
  Token self;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &self.handle));
  int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec: the child must not get it
  ASSERT_GE(leaked, 0);
  for (const ArgumentsCase& test : cases) {
    SCOPED_TRACE(hcy::Narrow(test.commandLine));
    std::vector<std::string> environment = {"HCY_PROBE_REPORT=" + probe.reportPath, "GREETING=Grüße",
                                            "=C:=C:\\"};
    std::u16string wide = hcy::test::WideEnvironmentBlock(environment);
    std::string ansi = hcy::test::AnsiEnvironmentBlock(environment);
    LPVOID block =
        test.block == Block::Wide ? static_cast<LPVOID>(wide.data()) : static_cast<LPVOID>(ansi.data());
    StartedProcess started;
    ASSERT_TRUE(
        probe.Start(self.handle, probe.probe.c_str(), test.commandLine, test.flags, block, nullptr, &started))
        << GetLastError();
    EXPECT_EQ(started.info.dwThreadId, started.info.dwProcessId);
    EXPECT_EQ(GetProcessId(started.info.hProcess), started.info.dwProcessId);
    ProbeReport report = Finish(started);
    EXPECT_EQ(report.args, test.expected);
    EXPECT_EQ(report.cmdargs, test.expected);
    EXPECT_EQ(Sorted(report.env), Sorted(environment));
    EXPECT_EQ(report.pid, long(started.info.dwProcessId));
    bool newGroup = (test.flags & CREATE_NEW_PROCESS_GROUP) != 0;
    EXPECT_EQ(report.pgid, newGroup ? report.pid : long(getpgrp()));
    EXPECT_EQ(report.cwd, std::filesystem::current_path().string());
    EXPECT_TRUE(report.fds.empty()) << report.fds.size() << " descriptors reached the program";
  }
  close(leaked);
}

struct StartCase {
  const char* what;
  const char16_t* application;  // null: taken from the command line
  const char16_t* commandLine;
  const char16_t* directory;
  DWORD error;  // 0: it starts
};

TEST_F(ProcessStart, FindsTheProgramOrSaysWhyNot) {
  std::string folder = probe.root.At("drive_c/Program Files/Halcyra Test");
  probe.InstallProbe("drive_c", "probe.exe");
  probe.InstallProbe("drive_c/Tools", "plain");
  chmod((folder + "/probe.exe").c_str(), 0644);  // not executable
  std::filesystem::rename(folder + "/probe.exe", folder + "/noexec.exe");
  probe.InstallProbe("drive_c/Program Files/Halcyra Test", "probe.exe");
  std::ofstream(folder + "/text.exe") << "not a program\n";
  chmod((folder + "/text.exe").c_str(), 0755);

  const StartCase cases[] = {
      {"as given", u"C:\\Program Files\\Halcyra Test\\probe.exe", u" x", nullptr, 0},
      {"names match without case", u"c:\\program files\\HALCYRA TEST\\Probe.EXE", u" x", nullptr, 0},
      {"quoted program in the line", nullptr, u"\"C:\\Program Files\\Halcyra Test\\probe.exe\" x", nullptr,
       0},
      {"relative, .exe appended", nullptr, u"probe x", nullptr, 0},
      {"as given, without extension", nullptr, u"C:\\Tools\\plain", nullptr, 0},
      {"in a directory", u"C:\\Program Files\\Halcyra Test\\probe.exe", u" x", u"C:\\ProgramData", 0},
      {"missing file", u"C:\\Program Files\\Halcyra Test\\zolMonitorUI.exe", u" x", nullptr,
       ERROR_FILE_NOT_FOUND},
      {"missing folder", u"C:\\Nowhere\\probe.exe", u" x", nullptr, ERROR_PATH_NOT_FOUND},
      {"a folder", u"C:\\Program Files\\Halcyra Test", u" x", nullptr, ERROR_ACCESS_DENIED},
      {"not executable", u"C:\\Program Files\\Halcyra Test\\noexec.exe", u" x", nullptr, ERROR_ACCESS_DENIED},
      {"not a program", u"C:\\Program Files\\Halcyra Test\\text.exe", u" x", nullptr, ERROR_BAD_EXE_FORMAT},
      {"no program in the line", nullptr, u" x", nullptr, ERROR_FILE_NOT_FOUND},
      {"missing directory", u"C:\\Program Files\\Halcyra Test\\probe.exe", u" x", u"C:\\Nowhere",
       ERROR_DIRECTORY},
  };
  for (const StartCase& test : cases) {
    SCOPED_TRACE(test.what);
    std::filesystem::remove(probe.reportPath);
    std::u16string block = hcy::test::WideEnvironmentBlock({"HCY_PROBE_REPORT=" + probe.reportPath});
    StartedProcess started;
    SetLastError(0);
    BOOL ok = probe.Start(nullptr, test.application, test.commandLine, CREATE_UNICODE_ENVIRONMENT,
                          block.data(), test.directory, &started);
    if (test.error != 0) {
      EXPECT_FALSE(ok);
      EXPECT_LAST_ERROR(test.error);
      EXPECT_EQ(started.info.hProcess, nullptr);
      continue;
    }
    ASSERT_TRUE(ok) << GetLastError();
    ProbeReport report = Finish(started);
    if (test.directory) {
      EXPECT_EQ(report.cwd, probe.root.At("drive_c/ProgramData"));
    }
  }
}

struct RefusalCase {
  const char* what;
  HANDLE* token;
  DWORD flags;
  DWORD startupFlags;
  size_t lineLength;
  DWORD error;
};

TEST_F(ProcessStart, RefusesWhatItCannotHonour) {
  Token primary, impersonation, noAssign;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &primary.handle));
  ASSERT_TRUE(DuplicateTokenEx(primary.handle, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                               TokenImpersonation, &impersonation.handle));
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &noAssign.handle));
  HANDLE bogus = reinterpret_cast<HANDLE>(intptr_t(0x7FF0));
  const RefusalCase cases[] = {
      {"bad token", &bogus, 0, 0, 2, ERROR_INVALID_HANDLE},
      {"impersonation token", &impersonation.handle, 0, 0, 2, ERROR_BAD_TOKEN_TYPE},
      {"token without assign right", &noAssign.handle, 0, 0, 2, ERROR_ACCESS_DENIED},
      {"suspended", &primary.handle, CREATE_SUSPENDED, 0, 2, ERROR_NOT_SUPPORTED},
      {"standard handles", &primary.handle, 0, STARTF_USESTDHANDLES, 2, ERROR_NOT_SUPPORTED},
      {"command line too long", &primary.handle, 0, 0, 32767, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const RefusalCase& test : cases) {
    SCOPED_TRACE(test.what);
    std::u16string line(test.lineLength, u'x');
    line[0] = u' ';
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = test.startupFlags;
    StartedProcess started;
    SetLastError(0);
    EXPECT_FALSE(CreateProcessAsUserW(*test.token, probe.probe.c_str(), line.data(), nullptr, nullptr, FALSE,
                                      test.flags, nullptr, nullptr, &startup, &started.info));
    EXPECT_LAST_ERROR(test.error);
  }
  // The longest command line still starts.
  std::u16string longest(32766, u'x');
  longest[0] = u' ';
  StartedProcess started;
  EXPECT_TRUE(probe.Start(primary.handle, probe.probe.c_str(), longest, 0, nullptr, nullptr, &started))
      << GetLastError();
}

// The launcher's way: the thread impersonates the user, its token becomes a primary one,
// and the program runs as that user with the spooler's environment. CreateProcessW from
// the impersonating thread still starts the program as the process's own user.
TEST_F(ProcessStart, RootStartsTheProgramAsTheTokenUser) {
  if (!hcy::test::IsRoot()) GTEST_SKIP() << "only root starts programs as another user";
  probe.OpenToAllUsers();
  ASSERT_EQ(setenv("HCY_PROBE_REPORT", probe.reportPath.c_str(), 1), 0);
  Token user;
  ASSERT_TRUE(PlatformTokenForUid(kOtherUid, &user.handle));
  std::vector<gid_t> ownGroups(size_t(getgroups(0, nullptr)));
  getgroups(int(ownGroups.size()), ownGroups.data());

  hcy::test::OnOwnThread([&] {
    ASSERT_TRUE(ImpersonateLoggedOnUser(user.handle));
    Token thread, primary;
    ASSERT_TRUE(
        OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE, TRUE, &thread.handle));
    ASSERT_TRUE(DuplicateTokenEx(thread.handle, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                                 TokenPrimary, &primary.handle));
    LPWCH environment = GetEnvironmentStringsW();
    {
      StartedProcess started;
      ASSERT_TRUE(probe.Start(primary.handle, probe.probe.c_str(), u" a b",
                              CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, environment, nullptr,
                              &started))
          << GetLastError();
      ProbeReport report = Finish(started);
      EXPECT_EQ(report.uid, long(kOtherUid));
      EXPECT_EQ(report.gid, long(kOtherUid));
      EXPECT_TRUE(report.groups.empty());
      EXPECT_EQ(report.args, (std::vector<std::string>{"", "a", "b"}));
    }
    FreeEnvironmentStringsW(environment);
    std::filesystem::remove(probe.reportPath);
    {
      StartedProcess started;
      ASSERT_TRUE(probe.Start(nullptr, probe.probe.c_str(), u" c", 0, nullptr, nullptr, &started))
          << GetLastError();
      ProbeReport report = Finish(started);
      EXPECT_EQ(report.uid, 0);
      EXPECT_EQ(report.gid, 0);
      EXPECT_EQ(report.groups, std::vector<uint32_t>(ownGroups.begin(), ownGroups.end()));
    }
  });
  unsetenv("HCY_PROBE_REPORT");
}

}  // namespace
