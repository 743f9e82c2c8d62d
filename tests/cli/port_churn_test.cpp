// Many halcyra commands on one machine root at once: workers add and delete ports of their
// own while readers list the ports. Each command hosts a spooler of its own whose monitor
// loads its ports from the registry while the others rewrite it, so every listing must
// still hold every port nobody touched, and every worker must find the port it just added.
//
// The monitor lists its ports in the order they were made, and a port added again goes
// last. So that deletions also move the ports that come later in that order, each worker
// owns older ports, made before the untouched ones, and deletes one of them per round.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_cxx.h"
#include "platform/platform_test.h"
#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

constexpr const WCHAR* kPortsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Halcyra Monitor\\Ports";
// The more untouched ports, the longer the monitor takes to load them, and the more often
// another command's change falls within that time.
constexpr unsigned kUntouched = 40;
constexpr unsigned kWorkers = 3;
constexpr unsigned kReaders = 3;
// Each round: delete-port of one of the worker's older ports, then add-port and delete-port
// of its own port. A worker owns one older port per round.
constexpr unsigned kRounds = 40;
// Readers list until every worker is done, at most this often each.
constexpr unsigned kListingsPerReader = 120;
// Runs are no longer started after this; the checks below ask for enough of them to count.
constexpr auto kBudget = std::chrono::seconds(90);

std::string UntouchedPort(unsigned n) { return "KEEP" + std::to_string(n) + ":"; }
std::string OlderPort(unsigned worker, unsigned n) {
  return "OLD" + std::to_string(worker) + "_" + std::to_string(n) + ":";
}
std::string WorkerPort(unsigned worker) { return "CHURN" + std::to_string(worker) + ":"; }

// What went wrong, gathered from every thread and reported by the test's own thread.
struct Findings {
  std::mutex lock;
  unsigned listings = 0;        // `ports` runs that exited 0
  unsigned failedListings = 0;  // `ports` runs that did not
  unsigned shortListings = 0;   // exited 0 without every untouched port
  unsigned pairs = 0;           // add-port then delete-port, both run
  unsigned failedAdds = 0;
  unsigned failedDeletes = 0;  // of a port that its worker's add had just added
  unsigned failedOlderDeletes = 0;
  std::vector<std::string> examples;

  void Note(unsigned& counter, const std::string& example) {
    std::lock_guard<std::mutex> guard(lock);
    ++counter;
    if (examples.size() < 5) examples.push_back(example);
  }
  void Count(unsigned& counter) {
    std::lock_guard<std::mutex> guard(lock);
    ++counter;
  }
};

class PortChurnTest : public CliTest {
 protected:
  void SetUp() override {
    InstallMonitor();
    // The ports go straight into the monitor's registry key, as the monitor keeps them: as
    // many through the command would take long. The older ones first, so that they come
    // before the untouched ones in the monitor's order.
    ASSERT_TRUE(PlatformSetMachineRoot(Root().c_str()));
    HKEY ports = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPortsKey, 0, KEY_SET_VALUE, &ports), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (unsigned n = 0; n < kRounds; ++n) {
      for (unsigned worker = 0; worker < kWorkers; ++worker) names.push_back(OlderPort(worker, n));
    }
    for (unsigned n = 0; n < kUntouched; ++n) names.push_back(UntouchedPort(n));
    const WCHAR empty[] = u"";
    for (const std::string& name : names) {
      ASSERT_EQ(
          RegSetValueExW(ports, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty),
          ERROR_SUCCESS);
    }
    RegCloseKey(ports);
    ProgramResult listed = InRoot({"ports"});
    ASSERT_EQ(Lines(listed.out).size(), 1 + names.size()) << listed.out << listed.err;  // and HALCYRA1:
  }

  // Runs a command; a child that does not end in time counts as a failed run (RunProgram
  // has killed and reaped it).
  ProgramResult Run(const std::vector<std::string>& args) const {
    try {
      return InRoot(args);
    } catch (const std::exception& error) {
      return ProgramResult{-1, "", error.what()};
    }
  }

  void Worker(unsigned id, std::chrono::steady_clock::time_point deadline, Findings& findings) const {
    const std::string port = WorkerPort(id);
    for (unsigned round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
      ProgramResult older = Run({"delete-port", OlderPort(id, round)});
      if (older.exitCode != 0) findings.Note(findings.failedOlderDeletes, "delete-port: " + older.err);
      ProgramResult added = Run({"add-port", port});
      if (added.exitCode != 0) {
        findings.Note(findings.failedAdds, "add-port: " + added.err);
        continue;
      }
      ProgramResult deleted = Run({"delete-port", port});
      if (deleted.exitCode != 0) findings.Note(findings.failedDeletes, "delete-port: " + deleted.err);
      findings.Count(findings.pairs);
      if (deleted.exitCode != 0) return;  // the port stays; the next add would only be refused
    }
  }

  void Reader(const std::atomic<unsigned>& workersLeft, Findings& findings) const {
    for (unsigned run = 0; run < kListingsPerReader && workersLeft > 0; ++run) {
      ProgramResult listed = Run({"ports"});
      if (listed.exitCode != 0) {
        findings.Note(findings.failedListings, "ports: " + listed.err);
        continue;
      }
      findings.Count(findings.listings);
      std::vector<std::string> lines = Lines(listed.out);
      std::set<std::string> ports(lines.begin(), lines.end());
      std::string missing;
      for (unsigned n = 0; n < kUntouched; ++n) {
        if (!ports.count(UntouchedPort(n))) missing += " " + UntouchedPort(n);
      }
      if (!missing.empty()) findings.Note(findings.shortListings, "ports did not list" + missing);
    }
  }
};

TEST_F(PortChurnTest, ListingsHoldEveryUntouchedPortAndWorkersFindTheirOwn) {
  Findings findings;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  std::vector<std::thread> threads;
  std::atomic<unsigned> workersLeft = kWorkers;
  for (unsigned id = 0; id < kWorkers; ++id) {
    threads.emplace_back([&, id] {
      Worker(id, deadline, findings);
      --workersLeft;
    });
  }
  for (unsigned r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] { Reader(workersLeft, findings); });
  }
  for (std::thread& thread : threads) thread.join();

  std::string examples;
  for (const std::string& example : findings.examples) examples += "\n  " + example;
  SCOPED_TRACE("first findings:" + examples);
  // Enough runs overlapped for the checks to mean something, also on a slow machine.
  EXPECT_GE(findings.listings, kReaders * 20);
  EXPECT_GE(findings.pairs, kWorkers * kRounds / 2);
  EXPECT_EQ(findings.shortListings, 0u) << "of " << findings.listings << " listings";
  EXPECT_EQ(findings.failedDeletes, 0u) << "of " << findings.pairs << " pairs";
  EXPECT_EQ(findings.failedAdds, 0u);
  EXPECT_EQ(findings.failedOlderDeletes, 0u);
  EXPECT_EQ(findings.failedListings, 0u);

  // Every worker's ports are gone; the untouched ones are all there.
  std::vector<std::string> finalPorts = Lines(InRoot({"ports"}).out);
  for (unsigned n = 0; n < kUntouched; ++n) {
    EXPECT_NE(std::find(finalPorts.begin(), finalPorts.end(), UntouchedPort(n)), finalPorts.end()) << n;
  }
  for (unsigned id = 0; id < kWorkers; ++id) {
    for (unsigned n = 0; n <= kRounds; ++n) {
      const std::string port = n < kRounds ? OlderPort(id, n) : WorkerPort(id);
      EXPECT_EQ(std::find(finalPorts.begin(), finalPorts.end(), port), finalPorts.end()) << port;
    }
  }
}

}  // namespace
}  // namespace hcy::test
