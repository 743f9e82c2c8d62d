// Starting a program as the monitor starts its UI program, and the life of the process:
// the command line and environment block it gets, waits and exit codes, rights on a
// process handle, and the thread token of a thread that impersonates nobody.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/process/start_probe_fixture.h"
#include "tests/support/last_error.h"
#include "tests/support/wine.h"

namespace {

using namespace hcy::test;

std::vector<std::string> Sorted(std::vector<std::string> strings) {
  std::sort(strings.begin(), strings.end());
  return strings;
}

// Waits for the started probe to end with `code`.
void ExpectEnded(const StartedProbe& started, DWORD code) {
  EXPECT_EQ(WaitForSingleObject(started.info.hProcess, 10'000), WAIT_OBJECT_0);
  DWORD exitCode = 0xBAD;
  EXPECT_TRUE(GetExitCodeProcess(started.info.hProcess, &exitCode));
  EXPECT_EQ(exitCode, code);
}

enum class Block { Wide, Ansi };

struct ArgumentsCase {
  const WCHAR* commandLine;
  DWORD flags;
  Block block;
  std::vector<std::string> expected;
};

// The program gets the command line split into its arguments and exactly the environment
// block given, with the monitor's creation flags (a new process group, a UTF-16 block) and
// without them.
TEST(StartProgram, ChildGetsItsArgumentsAndEnvironment) {
  const ArgumentsCase cases[] = {
      {HCY_TEXT(" \\\\.\\pipe\\WJXMonUI-20261222101112123 Global\\WJXMonUI_Ready-20261222101112123 ")
       HCY_TEXT("Global\\WJXMonUI_Cancel-20261222101112123 \"C:\\ProgramData\\Corvantis\\Halcyra\" 42"),
       CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
       Block::Wide,
       {"", "\\\\.\\pipe\\WJXMonUI-20261222101112123", "Global\\WJXMonUI_Ready-20261222101112123",
        "Global\\WJXMonUI_Cancel-20261222101112123", "C:\\ProgramData\\Corvantis\\Halcyra", "42"}},
      {HCY_TEXT("probe.exe \"a b\" \"\" c\\\\\\\"d e\\\\ \"f\\\\\""),
       CREATE_UNICODE_ENVIRONMENT,
       Block::Wide,
       {"probe.exe", "a b", "", "c\\\"d", "e\\\\", "f\\"}},
      {HCY_TEXT("p\u00e4 x"), CREATE_NEW_PROCESS_GROUP, Block::Ansi, {"p\u00e4", "x"}},
  };
  StartProbe probe;
  for (const ArgumentsCase& test : cases) {
    SCOPED_TRACE(Narrow(test.commandLine));
    std::vector<std::string> environment = {"HCY_PROBE_REPORT=" + probe.reportPath(), "=C:=C:\\", "EMPTY="};
    if (test.block == Block::Wide) environment.push_back("GREETING=Gr\u00fc\u00dfe");
    WideString wide = WideEnvironmentBlock(environment);
    std::string ansi = AnsiEnvironmentBlock(environment);
    LPVOID block =
        test.block == Block::Wide ? static_cast<LPVOID>(wide.data()) : static_cast<LPVOID>(ansi.data());
    StartedProbe started;
    ASSERT_TRUE(probe.Start(probe.program().c_str(), test.commandLine, test.flags, block, &started))
        << GetLastError();
    EXPECT_EQ(GetProcessId(started.info.hProcess), started.info.dwProcessId);
    ExpectEnded(started, 0);
    StartReport report = probe.Read();
    ASSERT_TRUE(report.found);
    EXPECT_EQ(report.cmdargs, test.expected);
    if (RunningOnWine()) {
      // Wine 8 adds its own variables (WINELOADER, SystemRoot, ...) to every new process's
      // block; Windows passes the block as it is.
      for (const std::string& entry : environment) {
        EXPECT_NE(std::find(report.env.begin(), report.env.end(), entry), report.env.end()) << entry;
      }
    } else {
      EXPECT_EQ(Sorted(report.env), Sorted(environment));
    }
  }
}

// A process handle is signalled when the process ended, and the exit code is the one it
// ended with or the one TerminateProcess gave. Every handle to the process sees the same.
TEST(StartProgram, WaitsAndExitCodes) {
  StartProbe probe;
  struct Case {
    const char* what;
    long sleepMs;
    bool terminate;
    DWORD expected;
  };
  const Case cases[] = {
      {"exits by itself", 0, false, 7},
      {"terminated", 30'000, true, 42},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    WideString block =
        WideEnvironmentBlock({"HCY_PROBE_SLEEP_MS=" + std::to_string(test.sleepMs), "HCY_PROBE_EXIT=7"});
    StartedProbe started;
    ASSERT_TRUE(probe.Start(probe.program().c_str(), HCY_TEXT(" x"), CREATE_UNICODE_ENVIRONMENT, block.data(),
                            &started))
        << GetLastError();
    HANDLE process = started.info.hProcess;
    HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, started.info.dwProcessId);
    ASSERT_NE(opened, nullptr);
    DWORD code = 0;
    if (test.terminate) {
      EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
      EXPECT_EQ(WaitForSingleObject(started.info.hThread, 20), WAIT_TIMEOUT);
      EXPECT_TRUE(GetExitCodeProcess(opened, &code));
      EXPECT_EQ(code, STILL_ACTIVE);
      EXPECT_TRUE(TerminateProcess(process, 42));
    }
    EXPECT_EQ(WaitForSingleObject(process, 10'000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(started.info.hThread, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    for (HANDLE handle : {process, opened}) {
      EXPECT_TRUE(GetExitCodeProcess(handle, &code));
      EXPECT_EQ(code, test.expected);
    }
    // Ending a process that has ended fails with ERROR_ACCESS_DENIED; Wine 8 reports success.
    if (!RunningOnWine()) {
      SetLastError(0);
      EXPECT_FALSE(TerminateProcess(process, 1));
      EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    }
    CloseHandle(opened);
  }
}

// What CreateProcessW says of a program it cannot start.
TEST(StartProgram, FindsTheProgramOrSaysWhyNot) {
  StartProbe probe;
  ASSERT_TRUE(probe.folder().ok());
  const WideString missingFile = probe.folder().At(HCY_TEXT("zolMonitorUI.exe"));
  const WideString missingFolder = probe.folder().At(HCY_TEXT("Nowhere\\probe.exe"));
  const WideString missingDirectory = probe.folder().At(HCY_TEXT("Nowhere"));
  struct Case {
    const char* what;
    const WCHAR* application;
    const WCHAR* directory;
    DWORD error;
    bool wineDiffers;
  };
  const Case cases[] = {
      {"missing file", missingFile.c_str(), nullptr, ERROR_FILE_NOT_FOUND, false},
      {"missing folder", missingFolder.c_str(), nullptr, ERROR_PATH_NOT_FOUND, false},
      // Wine 8 fails a folder with ERROR_INVALID_HANDLE.
      {"a folder", probe.folder().path().c_str(), nullptr, ERROR_ACCESS_DENIED, true},
      {"missing directory", probe.program().c_str(), missingDirectory.c_str(), ERROR_DIRECTORY, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    if (test.wineDiffers && RunningOnWine()) continue;
    StartedProbe started;
    SetLastError(0);
    EXPECT_FALSE(probe.Start(test.application, HCY_TEXT(" x"), 0, nullptr, &started, test.directory));
    EXPECT_LAST_ERROR(test.error);
    EXPECT_EQ(started.info.hProcess, nullptr);
  }
}

TEST(ProcessHandle, OpenProcessAndRights) {
  SetLastError(0);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0u), nullptr);  // above any process id
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);

  EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
  HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetProcessId(self), GetCurrentProcessId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Waiting needs SYNCHRONIZE, ending it PROCESS_TERMINATE.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_FAILED);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(self, 1));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(self));
  SetLastError(0);
  EXPECT_EQ(GetProcessId(self), DWORD(0));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

TEST(ThreadToken, NoneWithoutImpersonation) {
  EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(intptr_t(-2)));
  HANDLE token = nullptr;
  SetLastError(0);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_LAST_ERROR(ERROR_NO_TOKEN);
  SetLastError(0);
  EXPECT_FALSE(OpenThreadToken(reinterpret_cast<HANDLE>(intptr_t(0x7FF0)), TOKEN_QUERY, TRUE, &token));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

// The environment block of this process: NAME=VALUE entries, each terminated, ended by an
// empty one, released with FreeEnvironmentStringsW.
TEST(EnvironmentBlock, EntriesOfThisProcess) {
  LPWCH block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  size_t entries = 0;
  for (const WCHAR* at = block; *at; ++entries) {
    WideString entry = at;
    // A name may start with '=' (the per-drive folders of Windows); there is always one more.
    EXPECT_NE(entry.find(HCY_TEXT('='), 1), WideString::npos) << Narrow(entry);
    at += entry.size() + 1;
  }
  EXPECT_GT(entries, 0u);
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
}

}  // namespace
