// Many jobs through one open port handle, as the spooler sends them: each job ends as it
// would on a port opened for it alone, on the monitor's own ports and on a COM port; a port
// closed after many jobs has given back everything, and opens again.
#include <string>
#include <vector>

#include "monitor/monitor_types.h"
#include "platform/platform_cxx.h"
#include "platform/platform_test.h"
#include "tests/devices/pty_device.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "tests/support/test_printers.h"
#include "tests/support/client_api.h"

namespace hcy::test {
namespace {

constexpr DWORD kBufferBytes = 4096;

struct Scenario {
  const char* name;
  const char* behaviour;  // of the scripted UI
  bool deleteAfterFirstWrite = false;
};

// A completed job, one the UI program cancels, one deleted while it relays, one whose UI
// program never appears (the 300-second deadline passes on the test clock), and a completed
// one again.
const Scenario kScenarios[] = {
    {"completed", "normal"},
    {"cancelled by the UI program", "cancel"},
    {"deleted while it relays", "normal", true},
    {"UI program never appears", "no-mutexes"},
    {"completed again", "normal"},
};

// The relay's fields of a port record, as a job leaves them.
struct PortState {
  bool inJob = false;
  std::string pipe;  // "none", "invalid" or "open"
  bool readyHeld = false;
  bool cancelHeld = false;
  bool printerNameHeld = false;
  DWORD openCount = 0;
  bool operator==(const PortState&) const = default;
};

// How a job ended, and the state it left its port in.
struct Outcome {
  BOOL started = FALSE;
  DWORD status = 0;
  std::vector<DWORD> commands;
  std::vector<std::string> lines;
  bool recorded = false;
  Bytes record;
  PortState port;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "started " << o.started << ", status " << o.status << ", " << o.commands.size() << " commands, lines {";
  for (const auto& line : o.lines) *out << line << "; ";
  *out << "}, record " << (o.recorded ? std::to_string(o.record.size()) + " bytes" : "none") << ", port: in job "
       << o.port.inJob << ", pipe " << o.port.pipe << ", Ready " << o.port.readyHeld << ", Cancel "
       << o.port.cancelHeld << ", printer name " << o.port.printerNameHeld << ", open " << o.port.openCount;
}

// Three buffers of data, different for each scenario.
Bytes ScenarioData(size_t scenario) { return PatternBytes(3 * kBufferBytes, 40 + static_cast<uint32_t>(scenario)); }

// Deletes a job the way a user does, through a printer handle of the spooler.
void DeleteJob(DWORD jobId) {
  HANDLE server = nullptr;
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
  EXPECT_TRUE(SetJobW(server, jobId, 0, nullptr, JOB_CONTROL_DELETE));
  ClosePrinter(server);
}

class SharedPortTest : public EndToEndTest {
 protected:
  PortEntry* Port(const std::u16string& name) {
    for (PortEntry* port = static_cast<MonitorContext*>(monitorHandle_)->ports; port != nullptr; port = port->next) {
      if (lstrcmpiW(port->name, name.c_str()) == 0) return port;
    }
    ADD_FAILURE() << "no port " << Narrow(name);
    return nullptr;
  }

  PortState StateOf(const std::u16string& name) {
    PortState state;
    PortEntry* port = Port(name);
    if (port == nullptr) return state;
    state.inJob = (port->flags & PORT_FLAG_IN_JOB) != 0;
    state.pipe = port->hPipe == nullptr ? "none" : port->hPipe == INVALID_HANDLE_VALUE ? "invalid" : "open";
    state.readyHeld = port->nQv3MutexReady != nullptr;
    state.cancelHeld = port->nQv3MutexCancel != nullptr;
    state.printerNameHeld = port->printerName != nullptr;
    state.openCount = port->openCount;
    return state;
  }

  // Runs scenario `index` on `printer`, whose port is `port`, and returns how it ended.
  Outcome Run(size_t index, const std::u16string& printer, const std::u16string& port, SpoolerJobResult* result) {
    const Scenario& scenario = kScenarios[index];
    SetScript({{"behaviour", scenario.behaviour}});
    TestJob job;
    job.printer = printer;
    job.data = ScenarioData(index);
    job.bufferBytes = kBufferBytes;
    if (scenario.deleteAfterFirstWrite) {
      job.hook = [](DWORD jobId, SpoolerJobStep step, DWORD writes) {
        if (step == SPOOLER_STEP_AFTER_WRITE && writes == 1) DeleteJob(jobId);
      };
    }
    DWORD jobId = SubmitAndAwait(job, result);
    Outcome outcome;
    outcome.started = result->startDocResult;
    outcome.status = result->status;
    outcome.commands = Commands(jobId);
    outcome.lines = Summary(JobLines(jobsRun_++));
    outcome.recorded = std::string(scenario.behaviour) != "no-mutexes";
    if (outcome.recorded) outcome.record = WaitForRecord(jobId);
    EXPECT_FALSE(RecordExists(jobId) != outcome.recorded);
    outcome.port = StateOf(port);
    return outcome;
  }

  // What each scenario gives as the first job on a port of its own.
  std::vector<Outcome> FreshOutcomes() {
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < std::size(kScenarios); ++i) {
      SpoolerJobResult result{};
      outcomes.push_back(Run(i, FreshPrinter(i), FreshPort(i), &result));
      EXPECT_NE(result.calls & SPOOLER_CALLED_OPEN_PORT, 0u) << kScenarios[i].name;
    }
    return outcomes;
  }

  // Runs every scenario through `printer`'s one open port handle: the first job opens it,
  // no job closes it, and each ends as on a fresh port.
  void RunSequence(const std::u16string& printer, const std::u16string& port, const std::vector<Outcome>& fresh) {
    for (size_t i = 0; i < std::size(kScenarios); ++i) {
      SCOPED_TRACE(kScenarios[i].name);
      SpoolerJobResult result{};
      Outcome outcome = Run(i, printer, port, &result);
      EXPECT_EQ(result.calls & SPOOLER_CALLED_OPEN_PORT, i == 0 ? SPOOLER_CALLED_OPEN_PORT : 0u);
      EXPECT_EQ(result.calls & SPOOLER_CALLED_CLOSE_PORT, 0u);
      EXPECT_EQ(outcome, fresh[i]);
    }
  }

  static std::u16string FreshPort(size_t i) { return u"HALCYRA" + Wide(std::to_string(10 + i)) + u":"; }
  static std::u16string FreshPrinter(size_t i) { return u"Fresh " + Wide(std::to_string(i)); }

  size_t jobsRun_ = 0;
};

// The outcomes on the fresh ports themselves, so that a comparison with them means what
// the scenario says.
void ExpectScenarioOutcomes(const std::vector<Outcome>& fresh) {
  ASSERT_EQ(fresh.size(), std::size(kScenarios));
  EXPECT_EQ(fresh[0].record, Concat({ScenarioData(0), EndTrailer(3, u"Report")}));
  EXPECT_EQ(fresh[1].record, CancelMarker());
  const Bytes deleted = ScenarioData(2);
  EXPECT_EQ(fresh[2].record, Concat({Bytes(deleted.begin(), deleted.begin() + kBufferBytes), CancelMarker()}));
  EXPECT_FALSE(fresh[3].started);
  EXPECT_FALSE(fresh[3].recorded);
  EXPECT_EQ(fresh[4].record, Concat({ScenarioData(4), EndTrailer(3, u"Report")}));
  const PortState idle{false, "invalid", false, false, false, 1};
  for (size_t i = 0; i < fresh.size(); ++i) {
    SCOPED_TRACE(kScenarios[i].name);
    if (i != 3) {
      EXPECT_TRUE(fresh[i].started);
      EXPECT_EQ(fresh[i].port, idle);
    }
    EXPECT_FALSE(fresh[i].port.inJob);
    EXPECT_EQ(fresh[i].port.openCount, 1u);
  }
}

TEST_F(SharedPortTest, EachJobThroughOneOpenHandleEndsAsOnAFreshPort) {
  // Every port and printer first: adding a port restarts the spooler, which closes the
  // ports it holds.
  for (size_t i = 0; i < std::size(kScenarios); ++i) AddPortAndPrinter(FreshPort(i), FreshPrinter(i));
  PtyDevice device;
  ASSERT_GE(device.master(), 0);
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM5", Wide(device.slavePath()).c_str()));
  AddPortAndPrinter(u"COM5:", u"Device");
  UseScriptedUi({{"behaviour", "normal"}});
  UseTestClock();

  const std::vector<Outcome> fresh = FreshOutcomes();
  ExpectScenarioOutcomes(fresh);
  {
    SCOPED_TRACE("the monitor's own port");
    RunSequence(u"Halcyra", u"HALCYRA1:", fresh);
  }
  {
    // The device stays open from job to job, as the port's first open left it.
    SCOPED_TRACE("a COM port");
    RunSequence(u"Device", u"COM5:", fresh);
    PortEntry* port = Port(u"COM5:");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->flags, static_cast<DWORD>(PORT_FLAG_DEVICE_OPENED | PORT_FLAG_COMM_DEVICE));
    EXPECT_NE(port->hDevice, INVALID_HANDLE_VALUE);
  }
}

// The port's handle given back after many jobs leaves no block of the monitor's behind,
// and the port opens again for the next printer on it.
TEST_F(SharedPortTest, ClosingAPortAfterManyJobsReleasesEverything) {
  UseScriptedUi({{"behaviour", "normal"}});
  UseTestClock();
  SpoolerJobResult result{};
  Run(0, u"Halcyra", u"HALCYRA1:", &result);  // fills what the monitor keeps for good (the log path)
  ASSERT_EQ(DeleteTestPrinter(u"Halcyra"), 0u);
  ASSERT_EQ(StateOf(u"HALCYRA1:").openCount, 0u);
  const LONGLONG before = PlatformTestLiveBlocks();

  ASSERT_EQ(AddTestPrinter(u"Halcyra", u"HALCYRA1:"), 0u);
  EXPECT_EQ(StateOf(u"HALCYRA1:").openCount, 1u);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(kScenarios); ++i) {
      SCOPED_TRACE(kScenarios[i].name);
      Run(i, u"Halcyra", u"HALCYRA1:", &result);
      EXPECT_EQ(result.calls & (SPOOLER_CALLED_OPEN_PORT | SPOOLER_CALLED_CLOSE_PORT), 0u);
    }
  }
  ASSERT_EQ(DeleteTestPrinter(u"Halcyra"), 0u);
  PortEntry* port = Port(u"HALCYRA1:");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->openCount, 0u);
  EXPECT_EQ(port->deviceTarget, nullptr);
  EXPECT_EQ(PlatformTestLiveBlocks(), before);

  ASSERT_EQ(AddTestPrinter(u"Halcyra", u"HALCYRA1:"), 0u);
  EXPECT_EQ(StateOf(u"HALCYRA1:").openCount, 1u);
  Outcome last = Run(4, u"Halcyra", u"HALCYRA1:", &result);
  EXPECT_EQ(last.record, Concat({ScenarioData(4), EndTrailer(3, u"Report")}));
}

// A port the spooler holds open is deleted through the configuration channel: the spooler
// gives its handle back first. A delete the monitor refuses leaves the port open for the
// next job.
TEST_F(SharedPortTest, DeletingAnOpenPortClosesItFirst) {
  UseScriptedUi({{"behaviour", "normal"}});
  SpoolerJobResult result{};
  Run(0, u"Halcyra", u"HALCYRA1:", &result);
  ASSERT_EQ(StateOf(u"HALCYRA1:").openCount, 1u);
  const std::u16string name = u"HALCYRA1:";
  auto deletePort = [&](ACCESS_MASK access) {
    HANDLE xcv = OpenXcvHandle(u",XcvMonitor Halcyra Monitor", access);
    EXPECT_NE(xcv, nullptr) << GetLastError();
    DWORD status = 0xFFFFFFFFu;
    DWORD needed = 0;
    EXPECT_TRUE(XcvDataW(xcv, u"DeletePort", reinterpret_cast<PBYTE>(const_cast<char16_t*>(name.c_str())),
                         static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)), nullptr, 0, &needed, &status));
    ClosePrinter(xcv);
    return status;
  };
  EXPECT_EQ(deletePort(0), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(StateOf(u"HALCYRA1:").openCount, 1u);
  Outcome next = Run(4, u"Halcyra", u"HALCYRA1:", &result);
  EXPECT_EQ(result.calls & SPOOLER_CALLED_OPEN_PORT, 0u);
  EXPECT_EQ(next.record, Concat({ScenarioData(4), EndTrailer(3, u"Report")}));

  EXPECT_EQ(deletePort(SERVER_ACCESS_ADMINISTER), static_cast<DWORD>(ERROR_SUCCESS));
  for (PortEntry* port = static_cast<MonitorContext*>(monitorHandle_)->ports; port != nullptr; port = port->next) {
    EXPECT_NE(lstrcmpiW(port->name, name.c_str()), 0) << "the port is still listed";
  }
}

}  // namespace
}  // namespace hcy::test
