// The job's rendezvous names: their shape, their stamps, and that no two of them repeat.
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/platform_cxx.h"
#include "relay/rendezvous_names.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/last_error.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

SYSTEMTIME At(int year, int month, int day, int hour, int minute, int second, int milliseconds) {
  SYSTEMTIME time = {};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  time.wMilliseconds = static_cast<WORD>(milliseconds);
  return time;
}

std::u16string PipeName() {
  WCHAR name[RENDEZVOUS_NAME_CAPACITY] = {};
  EXPECT_TRUE(CreatePipeName(name));
  return name;
}

std::u16string MutexName(LPCWSTR base) {
  WCHAR name[RENDEZVOUS_NAME_CAPACITY] = {};
  EXPECT_TRUE(CreateUIMutexName(base, name));
  return name;
}

class RendezvousNamesTest : public ::testing::Test {
 protected:
  void TearDown() override { PlatformTestClearClock(); }
  void SetClock(const SYSTEMTIME& time) { PlatformTestSetClock(&time, 0); }
};

TEST_F(RendezvousNamesTest, NamesAreBaseHyphenAndSeventeenDigitStampWithZeroFilledFields) {
  int year = FreshLocalTime().wYear;
  SetClock(At(year, 1, 2, 3, 4, 5, 7));
  std::string stamp = std::to_string(year) + "0102030405007";

  EXPECT_EQ(Narrow(PipeName()), "\\\\.\\pipe\\WJXMonUI-" + stamp);
  // The clock stands still, so each later name carries the next millisecond.
  EXPECT_EQ(Narrow(MutexName(READY_MUTEX_BASE)), "Global\\WJXMonUI_Ready-" + std::to_string(year) + "0102030405008");
  EXPECT_EQ(Narrow(MutexName(CANCEL_MUTEX_BASE)), "Global\\WJXMonUI_Cancel-" + std::to_string(year) + "0102030405009");
}

TEST_F(RendezvousNamesTest, NullArgumentsFailAndWriteNothing) {
  WCHAR name[RENDEZVOUS_NAME_CAPACITY];
  std::fill(std::begin(name), std::end(name), u'#');
  SetLastError(4321);

  EXPECT_FALSE(CreatePipeName(nullptr));
  EXPECT_FALSE(CreateUIMutexName(nullptr, name));
  EXPECT_FALSE(CreateUIMutexName(READY_MUTEX_BASE, nullptr));

  EXPECT_TRUE(std::all_of(std::begin(name), std::end(name), [](WCHAR c) { return c == u'#'; }));
  EXPECT_LAST_ERROR(4321u);
}

TEST_F(RendezvousNamesTest, BuildersLeaveTheLastErrorAlone) {
  SetLastError(4321);
  PipeName();
  MutexName(CANCEL_MUTEX_BASE);
  EXPECT_LAST_ERROR(4321u);
}

TEST_F(RendezvousNamesTest, TwoNamesInOneMillisecondDiffer) {
  SetClock(FreshLocalTime());
  std::u16string first = PipeName();
  std::u16string second = PipeName();
  EXPECT_NE(first, second);
  SYSTEMTIME later = StampTimeOf(first);
  later.wMilliseconds = static_cast<WORD>(later.wMilliseconds + 1);
  EXPECT_EQ(StampTimeOf(second).wMilliseconds, later.wMilliseconds);
}

TEST_F(RendezvousNamesTest, AClockSetBackNeverRepeatsAStamp) {
  SYSTEMTIME time = FreshLocalTime();
  SetClock(time);
  std::u16string first = PipeName();
  SYSTEMTIME earlier = time;
  earlier.wHour = static_cast<WORD>(time.wHour - 1);
  SetClock(earlier);

  std::u16string second = PipeName();
  time.wMilliseconds = static_cast<WORD>(time.wMilliseconds + 1);
  EXPECT_EQ(second.substr(second.size() - 17), StampOf(time));
}

TEST_F(RendezvousNamesTest, TheMillisecondAddedCarriesIntoEveryField) {
  int year = FreshLocalTime().wYear;
  // Each case's clock lies after the stamps of the cases before it.
  int leapYear = year + 2;
  while (!(leapYear % 4 == 0 && (leapYear % 100 != 0 || leapYear % 400 == 0))) ++leapYear;
  int commonYear = leapYear + 1;
  struct Case {
    const char* what;
    SYSTEMTIME clock;
    SYSTEMTIME next;
  } cases[] = {
      {"second", At(year, 3, 4, 5, 6, 7, 999), At(year, 3, 4, 5, 6, 8, 0)},
      {"minute", At(year, 3, 4, 5, 6, 59, 999), At(year, 3, 4, 5, 7, 0, 0)},
      {"hour", At(year, 3, 4, 5, 59, 59, 999), At(year, 3, 4, 6, 0, 0, 0)},
      {"day", At(year, 3, 4, 23, 59, 59, 999), At(year, 3, 5, 0, 0, 0, 0)},
      {"month of 30 days", At(year, 4, 30, 23, 59, 59, 999), At(year, 5, 1, 0, 0, 0, 0)},
      {"year", At(year, 12, 31, 23, 59, 59, 999), At(year + 1, 1, 1, 0, 0, 0, 0)},
      {"29 February of a leap year", At(leapYear, 2, 28, 23, 59, 59, 999), At(leapYear, 2, 29, 0, 0, 0, 0)},
      {"end of February of a leap year", At(leapYear, 2, 29, 23, 59, 59, 999), At(leapYear, 3, 1, 0, 0, 0, 0)},
      {"end of February of a common year", At(commonYear, 2, 28, 23, 59, 59, 999), At(commonYear, 3, 1, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetClock(c.clock);
    std::u16string first = PipeName();
    std::u16string second = MutexName(READY_MUTEX_BASE);
    EXPECT_EQ(Narrow(first.substr(first.size() - 17)), Narrow(StampOf(c.clock)));
    EXPECT_EQ(Narrow(second.substr(second.size() - 17)), Narrow(StampOf(c.next)));
  }
}

TEST_F(RendezvousNamesTest, ConcurrentBuildersNeverShareAStamp) {
  SetClock(FreshLocalTime());
  const int kThreads = 8;
  const int kNamesEach = 200;
  std::vector<std::vector<std::u16string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&names, t] {
      for (int i = 0; i < kNamesEach; ++i) {
        WCHAR name[RENDEZVOUS_NAME_CAPACITY] = {};
        CreatePipeName(name);
        names[t].push_back(name);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::u16string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kNamesEach));
}

// Runs `programs` name builders at once on the current machine root, each building
// `jobs` jobs' names; the names each printed, one list per builder.
std::vector<std::vector<std::string>> BuildNamesInProcesses(int programs, int jobs) {
  std::vector<std::future<ProgramResult>> running;
  for (int i = 0; i < programs; ++i) {
    running.push_back(std::async(std::launch::async, [jobs] {
      return RunProgram(RELAY_NAME_BUILDER_PATH, {std::to_string(jobs)});
    }));
  }
  std::vector<std::vector<std::string>> names;
  for (auto& program : running) {
    ProgramResult result = program.get();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    names.emplace_back();
    for (std::string line; std::getline(lines, line);) names.back().push_back(line);
    EXPECT_EQ(names.back().size(), static_cast<size_t>(3 * jobs));
  }
  return names;
}

// The stamps at the ends of `names`, each with how often it occurs.
std::map<std::string, int> StampCounts(const std::vector<std::string>& names) {
  std::map<std::string, int> counts;
  for (const std::string& name : names) ++counts[name.substr(name.size() - 17)];
  return counts;
}

// Several spooler hosts on one machine root start jobs as fast as they can: no stamp,
// so no pipe or mutex name, is ever handed out twice, whichever process builds it.
TEST(RendezvousNamesAcrossProcessesTest, NoStampRepeatsAcrossProcessesOfOneMachineRoot) {
  TempMachineRoot root;
  const int kPrograms = 4;
  const int kJobs = 3000;
  std::vector<std::string> all;
  for (const auto& names : BuildNamesInProcesses(kPrograms, kJobs)) all.insert(all.end(), names.begin(), names.end());

  ASSERT_EQ(all.size(), static_cast<size_t>(3 * kPrograms * kJobs));
  std::map<std::string, int> counts = StampCounts(all);
  int repeated = 0;
  for (const auto& [stamp, count] : counts) repeated += count > 1 ? 1 : 0;
  EXPECT_EQ(repeated, 0) << "of " << counts.size() << " stamps";
}

// A name on the root that is no stamp section of the monitor's (here a mutex squatting
// it) leaves each process to keep its own last stamp: every name is still built, and no
// process repeats a stamp of its own.
TEST(RendezvousNamesAcrossProcessesTest, ASquattedStampNameLeavesEachProcessUniqueOnItsOwn) {
  TempMachineRoot root;
  HANDLE squatter = CreateMutexW(nullptr, FALSE, RENDEZVOUS_STAMP_SECTION_NAME);
  ASSERT_NE(squatter, nullptr);
  const int kJobs = 500;
  for (const auto& names : BuildNamesInProcesses(2, kJobs)) {
    EXPECT_EQ(StampCounts(names).size(), static_cast<size_t>(3 * kJobs));
  }
  CloseHandle(squatter);
}

}  // namespace
}  // namespace hcy::test
