// The nine configuration commands, each through its own configuration handle (open, command,
// close), with each allocation and then each registry write failing in turn: every run
// answers with a Win32 code, the port list stays in step with the store, and every block
// comes back.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "monitor/monitor_operations.h"
#include "platform/platform_test.h"
#include "spooler/spooler.h"
#include "tests/faults/fault_loop.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/portstore/port_test_support.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;
using Bytes = std::vector<BYTE>;

const Names kStored = {u"HALCYRA1:", u"HALCYRA2:", u"COM5:"};
const char16_t kTestFile[] = u"C:\\ProgramData\\fault-probe.prn";

Bytes CommConfigBytes() {
  COMMCONFIG config{};
  DWORD size = sizeof config;
  EXPECT_TRUE(GetDefaultCommConfigW(u"COM5", &config, &size));
  config.dcb.BaudRate = 19200;
  const BYTE* first = reinterpret_cast<const BYTE*>(&config);
  return Bytes(first, first + sizeof config);
}

struct Command {
  const char16_t* name;
  const char16_t* handleName;
  ACCESS_MASK access;
  Bytes input;
  DWORD outputSize;
};

std::vector<Command> Commands() {
  return {
      {u"MonitorUI", u"", 0, {}, 36},
      {u"ConfigureLPTPortCommandOK", u"", SERVER_ACCESS_ADMINISTER, TextBytes(u"90"), 0},
      {u"AddPort", u"", SERVER_ACCESS_ADMINISTER, TextBytes(u"HALCYRA3:"), 0},
      {u"DeletePort", u"", SERVER_ACCESS_ADMINISTER, TextBytes(u"HALCYRA2:"), 0},
      {u"PortExists", u"", 0, TextBytes(u"com1:"), 4},
      {u"PortIsValid", u"", 0, TextBytes(kTestFile), 0},
      {u"GetTransmissionRetryTimeout", u"", 0, {}, 4},
      {u"SetDefaultCommConfig", u"COM5:", SERVER_ACCESS_ADMINISTER, CommConfigBytes(), 0},
      {u"GetDefaultCommConfig", u"", 0, TextBytes(u"COM5"), 52},
  };
}

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string Utf8(const std::u16string& text) {
  char out[512];
  PlatformWideToUtf8(text.c_str(), out, sizeof out);
  return out;
}

class XcvCommandFaults : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    ASSERT_TRUE(SpoolerInstallSystemLibrary());
    CreateWindowsKey();
    StorePorts(kStored);
    ASSERT_NE(Start(), nullptr);
    // The spooler library is loaded once per process and kept; load it before counting.
    EXPECT_EQ(Send(Commands()[4]).result, static_cast<DWORD>(ERROR_SUCCESS));
  }

  struct Answer {
    BOOL opened = FALSE;
    DWORD openError = 0;
    DWORD result = 0xFFFFFFFFu;
    DWORD needed = 0;
    Bytes output;
    BOOL closed = FALSE;
  };
  Answer Send(const Command& c) {
    Answer answer;
    HANDLE handle = nullptr;
    SetLastError(0);
    answer.opened = XcvOpenPort(monitor(), c.handleName, c.access, &handle);
    answer.openError = GetLastError();
    if (!answer.opened) return answer;
    Bytes input = c.input;
    answer.output.assign(c.outputSize, 0xCD);
    answer.result = XcvDataPort(handle, c.name, input.empty() ? nullptr : input.data(),
                                static_cast<DWORD>(input.size()), answer.output.empty() ? nullptr : answer.output.data(),
                                c.outputSize, &answer.needed);
    answer.closed = XcvClosePort(handle);
    return answer;
  }
  bool Stored(const std::u16string& name) {
    DWORD type = 0;
    Bytes bytes;
    return ReadStoredPortValue(name, &type, &bytes);
  }
  Names Ports() { return PortNames(monitor()->ports); }
  bool Listed(const std::u16string& name) {
    for (const std::u16string& port : Ports()) {
      if (port == name) return true;
    }
    return false;
  }

  // The state every run starts from: the stored ports listed and stored, no extra port.
  void Restore() {
    if (Listed(u"HALCYRA3:")) {
      ASSERT_EQ(Send({u"DeletePort", u"", SERVER_ACCESS_ADMINISTER, TextBytes(u"HALCYRA3:"), 0}).result, 0u);
    }
    if (!Listed(u"HALCYRA2:")) {
      ASSERT_EQ(Send({u"AddPort", u"", SERVER_ACCESS_ADMINISTER, TextBytes(u"HALCYRA2:"), 0}).result, 0u);
    }
    ASSERT_TRUE(Stored(u"HALCYRA2:"));
    ASSERT_FALSE(Stored(u"HALCYRA3:"));
  }

  // What must hold after every run of `c`, failed or not.
  void CheckAfter(const Command& c, const Answer& answer, bool reached, DWORD failureCode, LONGLONG liveBefore) {
    const std::u16string name(c.name);
    if (!answer.opened) {
      EXPECT_EQ(answer.openError, failureCode) << "a refused open reports the failure";
    } else {
      EXPECT_TRUE(answer.closed);
      EXPECT_NE(answer.result, 0xFFFFFFFFu);
      if (!reached) {
        EXPECT_EQ(answer.result, static_cast<DWORD>(ERROR_SUCCESS)) << "no failure left to meet";
      }
      if (answer.result != ERROR_SUCCESS) {
        EXPECT_TRUE(answer.result == failureCode || answer.result == FallbackCode(name, failureCode))
            << answer.result << ": a failure answers with the failed step's code";
      }
    }
    const bool succeeded = answer.opened && answer.result == ERROR_SUCCESS;
    if (name == u"AddPort") {
      // Listed exactly when it succeeded, and then stored too: a failed add is rolled back.
      EXPECT_EQ(Listed(u"HALCYRA3:"), succeeded);
      EXPECT_EQ(Stored(u"HALCYRA3:"), succeeded);
      EXPECT_TRUE(Listed(u"HALCYRA1:") && Listed(u"HALCYRA2:") && Listed(u"COM5:"));
    } else if (name == u"DeletePort") {
      EXPECT_EQ(Listed(u"HALCYRA2:"), !succeeded);
      if (!succeeded) {
        EXPECT_TRUE(Stored(u"HALCYRA2:")) << "a refused delete leaves the store";
      }
    } else {
      EXPECT_EQ(Sorted(Ports()), Sorted(kStored));
    }
    if (name == u"PortIsValid") {
      EXPECT_FALSE(std::filesystem::exists(PlatformMachineRoot() + std::string("/drive_c/ProgramData/fault-probe.prn")))
          << "the file made for the test is deleted again";
    }
    if (name == u"PortExists" && succeeded) {
      EXPECT_EQ(answer.output, (Bytes{1, 0, 0, 0}));
    }
    EXPECT_EQ(monitor()->xcvEntries, nullptr) << "a handle record stayed on the list";
    CheckBlocks(liveBefore);
  }
  // Every block is back but the records of ports added or deleted (one block each).
  void CheckBlocks(LONGLONG liveBefore) {
    const LONGLONG portsNow = static_cast<LONGLONG>(Ports().size());
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore + portsNow - static_cast<LONGLONG>(kStored.size()))
        << "blocks leaked";
  }
  // The answer a command gives by its own rules when a step it depends on fails without
  // reporting why: the existence test counts an enumeration it cannot complete as "exists",
  // and a name that cannot be copied is not found.
  static DWORD FallbackCode(const std::u16string& name, DWORD failureCode) {
    if (failureCode != ERROR_NOT_ENOUGH_MEMORY) return failureCode;
    if (name == u"AddPort") return ERROR_ALREADY_EXISTS;
    if (name == u"PortIsValid") return ERROR_FILE_NOT_FOUND;
    return failureCode;
  }
};

TEST_F(XcvCommandFaults, EachAllocationFailing) {
  for (const Command& c : Commands()) {
    SCOPED_TRACE(Utf8(c.name));
    for (BOOL everyLater : {FALSE, TRUE}) {
      Answer answer;
      LONGLONG liveBefore = PlatformTestLiveBlocks();
      ForEachAllocationFailure(
          everyLater, [&](ULONGLONG) { answer = Send(c); },
          [&](ULONGLONG, bool reached) {
            CheckAfter(c, answer, reached, ERROR_NOT_ENOUGH_MEMORY, liveBefore);
            Restore();
            liveBefore = PlatformTestLiveBlocks();
          });
    }
  }
}

TEST_F(XcvCommandFaults, EachRegistryWriteFailing) {
  const LONG kError = ERROR_WRITE_FAULT;
  for (const Command& c : Commands()) {
    SCOPED_TRACE(Utf8(c.name));
    Answer answer;
    LONGLONG liveBefore = PlatformTestLiveBlocks();
    const ULONGLONG runs = ForEachRegistryWriteFailure(
        kError, [&](ULONGLONG) { answer = Send(c); },
        [&](ULONGLONG, bool reached) {
          if (std::u16string(c.name) == u"DeletePort" && reached) {
            // The store's outcome does not change a delete's result.
            EXPECT_EQ(answer.result, static_cast<DWORD>(ERROR_SUCCESS));
            EXPECT_FALSE(Listed(u"HALCYRA2:"));
            EXPECT_TRUE(Stored(u"HALCYRA2:")) << "the failed removal left the value";
            CheckBlocks(liveBefore);
          } else {
            CheckAfter(c, answer, reached, static_cast<DWORD>(kError), liveBefore);
          }
          Restore();
          liveBefore = PlatformTestLiveBlocks();
        });
    const std::u16string name(c.name);
    if (name == u"AddPort" || name == u"DeletePort" || name == u"ConfigureLPTPortCommandOK") {
      EXPECT_GT(runs, 1u) << "the command writes the registry";
    }
  }
}

// Each command with each file, pipe and mutex call failing in turn. Only the test of a file
// port name opens anything: a path that does not exist is opened once to see whether it
// exists (that failure is expected) and then made for the test; a failure of the first open
// sends it to the second, a failure of the second is the answer.
TEST_F(XcvCommandFaults, EachFilePipeAndMutexCallFailing) {
  WatchedCalls watched(reinterpret_cast<const void*>(&XcvDataPort));
  for (const Command& c : Commands()) {
    for (const CallKindCase& kind : kCallKindCases) {
      SCOPED_TRACE(testing::Message() << Utf8(c.name) << ", " << kind.name);
      const bool opensFiles = std::u16string(c.name) == u"PortIsValid" && kind.kind == PLATFORM_CALLS_FILE;
      Answer answer;
      LONGLONG liveBefore = PlatformTestLiveBlocks();
      const ULONGLONG runs = ForEachCallFailure(
          kind.kind, kind.error, FALSE, [&](ULONGLONG) { answer = Send(c); },
          [&](ULONGLONG n, bool reached) {
            CheckAfter(c, answer, reached, kind.error, liveBefore);
            const FailedCall failed = LastFailedCall();
            if (reached) {
              EXPECT_EQ(failed.name, "CreateFileW");
              EXPECT_EQ(failed.path, Utf8(kTestFile));
            }
            EXPECT_EQ(answer.result, opensFiles && n == 2 ? kind.error : static_cast<DWORD>(ERROR_SUCCESS));
            Restore();
            liveBefore = PlatformTestLiveBlocks();
          });
      EXPECT_EQ(runs, opensFiles ? 3u : 1u);
    }
  }
}

}  // namespace
}  // namespace hcy::test
