// Many `halcyra print` at once on one machine root, each process hosting a spooler of its
// own, from two accounts (root and "nobody" when the tests run as root): every job is filed
// byte for byte, and the monitor's log shows each port in one job at a time, on one printer
// and on four printers of four ports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_test.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/monitor_log.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPrints = 24;
constexpr int kPrintTimeoutSeconds = 90;

// The value of "key: value" in a command's output, or "".
std::string Field(const std::string& out, const std::string& key) {
  for (const std::string& line : Lines(out)) {
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return "";
}

// A few KiB of bytes of every value, different for each `seed`.
std::string JobData(int seed) {
  std::string data(2048 + 509 * static_cast<size_t>(seed), '\0');
  uint32_t state = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (char& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

// The first moment the log shows a port in two jobs at once, or nullopt. A job's line
// "-- Document" names its port (the documents are named "<port>/<n>"); the lines that end a
// job's run ("Qv3EndDocPort" END, or a failed start) name no job, so each is taken to end
// the open job whose port starts its next job soonest. That choice (earliest deadline
// first) finds an assignment of ends to jobs whenever one exists: a job that starts while
// its port still has a job open overlaps it under every assignment.
std::optional<std::string> FirstPortOverlap(const std::vector<LogLine>& lines, int* starts, int* ends) {
  struct Event {
    bool start;
    std::string port;
    size_t line;
  };
  std::vector<Event> events;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].tag == "-- Document") {
      events.push_back({true, lines[i].detail.substr(0, lines[i].detail.find('/')), i});
    } else if ((lines[i].tag == "Qv3EndDocPort" && lines[i].result == "END") ||
               lines[i].tag == "Qv3StartDocPort:Error") {
      events.push_back({false, "", i});
    }
  }
  // Each start's deadline: the event index of its port's next start.
  std::vector<size_t> deadline(events.size(), events.size());
  std::map<std::string, size_t> nextStart;
  for (size_t e = events.size(); e-- > 0;) {
    if (!events[e].start) continue;
    auto next = nextStart.find(events[e].port);
    if (next != nextStart.end()) deadline[e] = next->second;
    nextStart[events[e].port] = e;
  }
  std::set<std::pair<size_t, std::string>> open;  // (deadline, port)
  std::map<std::string, int> openOnPort;
  *starts = *ends = 0;
  for (size_t e = 0; e < events.size(); ++e) {
    if (events[e].start) {
      ++*starts;
      if (openOnPort[events[e].port] > 0) {
        return "a job starts on " + events[e].port + " at log line " + std::to_string(events[e].line + 1) +
               " while the port is still in another job";
      }
      open.insert({deadline[e], events[e].port});
      ++openOnPort[events[e].port];
    } else {
      ++*ends;
      if (open.empty()) return "a job ends at log line " + std::to_string(events[e].line + 1) + " with none open";
      --openOnPort[open.begin()->second];
      open.erase(open.begin());
    }
  }
  return std::nullopt;
}

class ParallelPrintTest : public CliTest {
 protected:
  void SetUp() override {
    InstallMonitor();
    // A second account prints too when the tests run as root; it must reach the root and
    // the files, so the test's folder lets every account in.
    if (geteuid() == 0) {
      HANDLE token = nullptr;
      if (PlatformTokenForUser("nobody", &token)) {
        CloseHandle(token);
        secondAccount_ = "nobody";
        fs::permissions(temp_.path(), fs::perms(0755));
      }
    }
  }

  // Adds ports HALCYRA2: .. and a printer on each, "P2" ...; the printers of `count` ports.
  std::vector<std::pair<std::string, std::string>> PrintersOnPorts(int count) {
    std::vector<std::pair<std::string, std::string>> printers = {{"Halcyra", "HALCYRA1:"}};
    for (int n = 2; n <= count; ++n) {
      const std::string port = "HALCYRA" + std::to_string(n) + ":";
      const std::string printer = "P" + std::to_string(n);
      ProgramResult added = InRoot({"add-port", port});
      EXPECT_EQ(added.exitCode, 0) << added.err;
      added = InRoot({"add-printer", printer, "--port", port});
      EXPECT_EQ(added.exitCode, 0) << added.err;
      printers.push_back({printer, port});
    }
    return printers;
  }

  // Runs kPrints prints at once spread over `printers`, every other one as the second
  // account, and checks every filed job and the monitor's log.
  void PrintAllAtOnce(const std::vector<std::pair<std::string, std::string>>& printers) {
    std::vector<std::string> files;
    std::vector<std::string> documents;
    std::vector<std::vector<std::string>> args;
    for (int i = 0; i < kPrints; ++i) {
      files.push_back(temp_.At("job" + std::to_string(i) + ".prn"));
      WriteFile(files.back(), JobData(i));
      fs::permissions(files.back(), fs::perms(0644));
      const auto& [printer, port] = printers[static_cast<size_t>(i) % printers.size()];
      documents.push_back(port + "/" + std::to_string(i));
      args.push_back({"--root", Root(), "print", files.back(), "--printer", printer, "--document", documents.back(),
                      "--timeout", std::to_string(kPrintTimeoutSeconds)});
      if (secondAccount_ && i % 2 == 1) args.back().insert(args.back().end(), {"--user", *secondAccount_});
    }
    // RunProgram kills a child that outlives its limit, also when a check fails.
    std::vector<ProgramResult> results(kPrints);
    std::vector<std::string> failures(kPrints);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPrints; ++i) {
      threads.emplace_back([&, i] {
        try {
          results[static_cast<size_t>(i)] = Halcyra(args[static_cast<size_t>(i)]);
        } catch (const std::exception& error) {
          failures[static_cast<size_t>(i)] = error.what();
        }
      });
    }
    for (auto& thread : threads) thread.join();

    int filed = 0;
    for (size_t i = 0; i < static_cast<size_t>(kPrints); ++i) {
      SCOPED_TRACE("print " + std::to_string(i));
      const ProgramResult& result = results[i];
      EXPECT_EQ(failures[i], "");
      EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
      const std::string folder = Field(result.out, "host folder");
      if (folder.empty()) continue;
      bool same = ReadFile(folder + "/data.prn") == JobData(static_cast<int>(i));
      EXPECT_TRUE(same) << folder << "/data.prn differs from " << files[i];
      filed += same ? 1 : 0;
    }
    EXPECT_EQ(filed, kPrints);

    std::string log;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(DataFolder())) {
      if (entry.path().filename().string().rfind("zolCL_", 0) == 0) logs.push_back(entry.path());
    }
    std::sort(logs.begin(), logs.end());
    for (const fs::path& file : logs) log += ReadFile(file.string());
    // Every job's run is in the log once, from its document line to its end.
    const std::vector<LogLine> lines = RelayLogLines(log);
    std::multiset<std::string> logged;
    int ends = 0;
    for (const LogLine& line : lines) {
      if (line.tag == "-- Document") logged.insert(line.detail);
      if (line.tag == "Qv3EndDocPort" && line.result == "END") ++ends;
    }
    int missing = 0;
    for (const std::string& document : documents) missing += logged.count(document) == 1 ? 0 : 1;
    // The monitors of all the processes take turns at the log file, so no line is lost to
    // another process's write; without every line the log cannot show which job held a
    // port when.
    ASSERT_TRUE(missing == 0 && ends == kPrints)
        << "the monitor's log lost lines: " << missing << " document lines and " << kPrints - ends << " ends missing";
    int starts = 0;
    std::optional<std::string> overlap = FirstPortOverlap(lines, &starts, &ends);
    EXPECT_EQ(overlap, std::nullopt) << log;
    EXPECT_EQ(starts, kPrints);
  }

  std::optional<std::string> secondAccount_;
};

TEST(PortOverlapCheck, FindsAPortInTwoJobsAndOnlyThen) {
  auto lines = [](const std::string& events) {
    std::vector<LogLine> result;
    for (char c : events) {
      if (c == 'e') {
        result.push_back({"Qv3EndDocPort", "END", ""});
      } else {
        result.push_back({"Qv3StartDocPort", "Start", ""});
        result.push_back({"-- Document", "", std::string(1, c) + "/job"});
      }
    }
    return result;
  };
  struct Case {
    const char* events;  // a letter: a job starts on that port; e: a job ends
    bool overlap;
  };
  const Case cases[] = {
      {"aeae", false},
      {"abeeab", false},
      {"abebee", false},
      {"aae", true},
      // Either end may be a's: an assignment without overlap exists only when the first
      // end goes to a, which the check must find.
      {"abeaee", false},
      {"abeeaab", true},
      {"abceeacee", false},
  };
  for (const auto& c : cases) {
    int starts = 0;
    int ends = 0;
    EXPECT_EQ(FirstPortOverlap(lines(c.events), &starts, &ends).has_value(), c.overlap) << c.events;
  }
}

TEST_F(ParallelPrintTest, ManyPrintsOnOnePrinterAreAllFiledOneAtATime) { PrintAllAtOnce(PrintersOnPorts(1)); }

TEST_F(ParallelPrintTest, ManyPrintsOnFourPortsAreAllFiledEachPortOneJobAtATime) { PrintAllAtOnce(PrintersOnPorts(4)); }

}  // namespace
}  // namespace hcy::test
