// 64 ports printing at once, each job on its port's own worker, into the reference UI
// program, while other threads add and delete ports, open configuration handles and send
// commands, and enumerate ports through the spooler and the monitor.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>

#include "platform/platform_test.h"
#include "tests/stress/stress_fixture.h"
#include "tests/support/client_api.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

constexpr size_t kPorts = 64;
constexpr size_t kJobsPerPort = 1;  // under load; one more per port follows it
constexpr size_t kChurnThreads = 2;
constexpr size_t kKeptPortsPerThread = 6;  // every fourth churn port stays, up to this many
constexpr DWORD kBufferBytes = 8192;

const char16_t kMonitorName[] = u"Halcyra Monitor";
const char16_t kMonitorObject[] = u",XcvMonitor Halcyra Monitor";
const ACCESS_MASK kAdministrator = SERVER_ACCESS_ADMINISTER;

std::vector<BYTE> WideBytes(const std::u16string& text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(char16_t));
}

// One configuration command: its status, and the output in `output`.
DWORD Command(HANDLE xcv, const char16_t* name, std::vector<BYTE> input, std::vector<BYTE>* output) {
  DWORD needed = 0;
  DWORD status = 0xFFFFFFFFu;
  EXPECT_TRUE(XcvDataW(xcv, name, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                       output->data(), static_cast<DWORD>(output->size()), &needed, &status))
      << Narrow(name) << ": " << GetLastError();
  return status;
}

// The port names of one enumeration (level 1 or 2) through `enumerate`, which has the
// argument list of EnumPorts; empty with a failure when the call fails for another reason
// than a list that grew between the size query and the read.
using EnumerateFn = std::function<BOOL(DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD count)>;

std::set<std::u16string> Enumerate(const EnumerateFn& enumerate, DWORD level) {
  std::set<std::u16string> names;
  for (int attempt = 0; attempt < 100; ++attempt) {
    DWORD needed = 0;
    DWORD count = 0;
    enumerate(level, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed + 4096);  // room for ports added meanwhile
    if (!enumerate(level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) continue;
      ADD_FAILURE() << "EnumPorts level " << level << ": " << GetLastError();
      return names;
    }
    for (DWORD i = 0; i < count; ++i) {
      LPWSTR name = level == 1 ? reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName
                               : reinterpret_cast<PORT_INFO_2W*>(buffer.data())[i].pPortName;
      names.insert(name);
    }
    return names;
  }
  ADD_FAILURE() << "EnumPorts level " << level << " never had room";
  return names;
}

class ConcurrentJobs : public StressTest {
 protected:
  // Adds ports and deletes three of every four again, until `stop`; the ones it keeps go
  // to `kept`.
  void ChurnPorts(size_t thread, const std::atomic<bool>& stop, std::vector<std::u16string>* kept) {
    ++loadThreadsRunning_;
    HANDLE xcv = OpenXcvHandle(kMonitorObject, kAdministrator);
    ASSERT_NE(xcv, nullptr) << GetLastError();
    std::vector<BYTE> none;
    for (size_t i = 0; !stop; ++i) {
      std::string text = "STRESS" + std::to_string(thread) + "_" + std::to_string(i) + ":";
      std::u16string name(text.begin(), text.end());
      ASSERT_TRUE(AddTestPort(kMonitorName, name)) << text << ": " << GetLastError();
      // A name that any port already has is refused, whatever else is going on.
      std::u16string taken = PortName(i % kPorts);
      EXPECT_FALSE(AddTestPort(kMonitorName, taken));
      EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
      if (i % 4 == 3 && kept->size() < kKeptPortsPerThread) {
        kept->push_back(name);
      } else {
        EXPECT_EQ(Command(xcv, u"DeletePort", WideBytes(name), &none), static_cast<DWORD>(ERROR_SUCCESS)) << text;
      }
      ++portChanges_;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(ClosePrinter(xcv));
  }

  // Opens a port's or the monitor's configuration handle, asks it questions, closes it.
  void AskConfiguration(uint32_t seed, const std::atomic<bool>& stop) {
    ++loadThreadsRunning_;
    std::mt19937 random(seed);
    while (!stop) {
      std::u16string port = PortName(random() % kPorts);
      std::u16string object = random() % 2 ? std::u16string(u",XcvPort ") + port : kMonitorObject;
      HANDLE xcv = OpenXcvHandle(object, SERVER_ACCESS_ENUMERATE);
      ASSERT_NE(xcv, nullptr) << Narrow(object) << ": " << GetLastError();
      std::vector<BYTE> output(64);
      ASSERT_EQ(Command(xcv, u"PortExists", WideBytes(port), &output), static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_EQ(output[0], 1) << Narrow(port) << " reported missing";
      ASSERT_EQ(Command(xcv, u"PortExists", WideBytes(u"NOSUCHPORT:"), &output), static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_EQ(output[0], 0);
      std::vector<BYTE> text(128);
      EXPECT_EQ(Command(xcv, u"MonitorUI", {}, &text), static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text.data())), u"zolDriveruiCL.dll");
      EXPECT_TRUE(ClosePrinter(xcv));
      ++configurationRounds_;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Lists the ports through the spooler and through the monitor, at both levels; the job
  // ports are in every list.
  void EnumerateAll(const std::atomic<bool>& stop) {
    EnumerateFn bySpooler = [](DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD count) {
      return EnumPortsW(nullptr, level, buffer, size, needed, count);
    };
    EnumerateFn byMonitor = [this](DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD count) {
      return monitor_->pfnEnumPorts(monitorHandle_, nullptr, level, buffer, size, needed, count);
    };
    ++loadThreadsRunning_;
    for (size_t round = 0; !stop; ++round) {
      DWORD level = 1 + round % 2;
      std::set<std::u16string> names = Enumerate(round % 4 < 2 ? bySpooler : byMonitor, level);
      for (size_t index = 0; index < kPorts; ++index) {
        ASSERT_EQ(names.count(PortName(index)), 1u) << Narrow(PortName(index)) << " not listed at level " << level;
      }
      ++enumerations_;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::atomic<size_t> loadThreadsRunning_{0};
  std::atomic<size_t> portChanges_{0};
  std::atomic<size_t> configurationRounds_{0};
  std::atomic<size_t> enumerations_{0};
};

TEST_F(ConcurrentJobs, SixtyFourPortsPrintWhilePortsChangeAndAreListed) {
  const uint32_t seed = StressSeed();
  SCOPED_TRACE("HALCYRA_STRESS_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  Watchdog watchdog(std::chrono::seconds(100), "SixtyFourPortsPrintWhilePortsChangeAndAreListed, seed " +
                                                    std::to_string(seed));
  UseSteppingUi();  // it runs the reference program for every job here
  watchdog.Phase("adding the ports");
  ASSERT_NO_FATAL_FAILURE(AddJobPorts(kPorts));

  std::vector<std::unique_ptr<TestJob>> jobs;
  auto makeJob = [&](size_t port, size_t round) {
    auto job = std::make_unique<TestJob>();
    job->printer = PrinterName(port);
    std::string document = "Stress " + std::to_string(port + 1) + "-" + std::to_string(round);
    job->document = std::u16string(document.begin(), document.end());
    job->data = PatternBytes(16 * 1024 + random() % (32 * 1024), static_cast<uint32_t>(random()));
    job->totalPages = 1 + static_cast<DWORD>(random() % 9);
    job->bufferBytes = kBufferBytes;
    return job;
  };
  for (size_t round = 0; round < kJobsPerPort; ++round) {
    for (size_t port = 0; port < kPorts; ++port) jobs.push_back(makeJob(port, round));
  }

  std::vector<std::vector<std::u16string>> kept(kChurnThreads);
  LoadThreads load;
  for (size_t t = 0; t < kChurnThreads; ++t) load.threads.emplace_back([&, t] { ChurnPorts(t, load.stop, &kept[t]); });
  for (uint32_t t = 0; t < 2; ++t) load.threads.emplace_back([&, t] { AskConfiguration(seed + t, load.stop); });
  for (int t = 0; t < 2; ++t) load.threads.emplace_back([&] { EnumerateAll(load.stop); });

  watchdog.Phase("the jobs under load");
  // The jobs start once every load thread runs, so the two overlap.
  while (loadThreadsRunning_ < load.threads.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<DWORD> ids;
  for (const auto& job : jobs) ids.push_back(Submit(*job));
  std::vector<SpoolerJobResult> results;
  for (DWORD id : ids) results.push_back(Await(id));
  watchdog.Phase("the load threads to end");
  load.StopAndJoin();
  RecordProperty("port_changes", static_cast<int>(portChanges_));
  RecordProperty("configuration_rounds", static_cast<int>(configurationRounds_));
  RecordProperty("enumerations", static_cast<int>(enumerations_));
  EXPECT_GT(portChanges_.load(), 0u);
  EXPECT_GT(configurationRounds_.load(), 0u);
  EXPECT_GT(enumerations_.load(), 0u);

  for (size_t i = 0; i < jobs.size(); ++i) ExpectCompletedAndFiled(*jobs[i], ids[i], results[i]);
  EXPECT_EQ(BusyPorts(), std::vector<std::string>{});

  std::set<std::u16string> expected;
  for (size_t index = 0; index < kPorts; ++index) expected.insert(PortName(index));
  for (const auto& names : kept) expected.insert(names.begin(), names.end());
  EXPECT_EQ(ListedPorts(), expected);
  EXPECT_EQ(StoredPorts(), expected);
  EXPECT_EQ(PortListNames(), expected);

  // Every port takes a new job once the load is gone.
  watchdog.Phase("one more job per port");
  std::vector<std::unique_ptr<TestJob>> after;
  std::vector<DWORD> afterIds;
  for (size_t port = 0; port < kPorts; ++port) {
    after.push_back(makeJob(port, kJobsPerPort));
    afterIds.push_back(Submit(*after.back()));
  }
  for (size_t i = 0; i < after.size(); ++i) ExpectCompletedAndFiled(*after[i], afterIds[i], Await(afterIds[i]));
  EXPECT_EQ(BusyPorts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace hcy::test
