// The log shared by several processes on one machine root: each process's writer takes the
// machine's log mutex around the file, so no line is lost to another process's open, and a
// holder of that mutex that never lets go only slows the log down.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log/log_mutex.h"
#include "log/log_writer.h"
#include "platform/platform_cxx.h"
#include "tests/log/log_fixture.h"
#include "tests/sync/child_process.h"

namespace hcy::test {
namespace {

constexpr int kWriters = 6;
constexpr int kLinesPerWriter = 300;

const char kReady = 'r';
const char kGo = 'g';
const char kTaken = 't';

class LogProcessesTest : public LogTest {
 protected:
  // The log starts as a newly loaded library's does, so its mutex is made on this test's
  // machine root, not kept from an earlier test's.
  void SetUp() override {
    LogTest::SetUp();
    LogRelease();
    ASSERT_TRUE(LogInitialize());
    PrepareLogPath();
  }
  std::string Today() const { return LogFileOf(2021, 6, 10); }
};

// Writes kLinesPerWriter lines tagged "writer<n>" with their number as the detail, once the
// test says go. The writer's number is the first character the test sends.
HCY_CHILD_BODY(WriteManyLines) {
  char number = channel.Receive();
  if (number < '0' || number > '9') return 1;
  // The real clock: a time-out on the frozen test clock lasts only a few real milliseconds.
  PlatformTestClearClock();
  const std::u16string tag = u"writer" + std::u16string(1, char16_t(number));
  channel.Send(kReady);
  if (channel.Receive() != kGo) return 2;
  for (int i = 0; i < kLinesPerWriter; ++i) {
    const WideString detail = Wide(std::to_string(i));
    WriteLog(FALSE, u"TRUE", detail.c_str(), tag.c_str());
  }
  return 0;
}

TEST_F(LogProcessesTest, LinesOfManyProcessesWritingAtOnceAllArriveWhole) {
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int n = 0; n < kWriters; ++n) {
    writers.push_back(std::make_unique<ChildProcess>(WriteManyLines));
    ASSERT_TRUE(writers.back()->started());
    writers.back()->Send(char('0' + n));
  }
  for (auto& writer : writers) ASSERT_EQ(writer->Receive(), kReady);
  for (auto& writer : writers) writer->Send(kGo);
  for (auto& writer : writers) EXPECT_EQ(writer->Join(), 0);

  // The times are at least ten columns wide: the timer counts on from the test clock's
  // reading into the real clock's.
  const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}, *\d+\.\d{6},\d{3,}\.\d{6},writer(\d),TRUE,(\d+))");
  std::set<std::pair<int, int>> seen;
  int malformed = 0;
  for (const std::string& line : Lines(Today())) {
    std::smatch match;
    if (!std::regex_match(line, match, form)) {
      if (++malformed <= 5) ADD_FAILURE() << "not a whole line: " << line;
      continue;
    }
    EXPECT_TRUE(seen.insert({std::stoi(match[1]), std::stoi(match[2])}).second) << "twice: " << line;
  }
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(seen.size(), size_t{kWriters * kLinesPerWriter}) << "lines lost";
}

// Takes the log mutex, tells the test, and holds it until the test lets go (or goes away);
// with 'x' it ends still holding it instead, leaving it abandoned.
HCY_CHILD_BODY(HoldLogMutex) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, LOG_MUTEX_NAME);
  if (mutex == nullptr) return 1;
  if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 2;
  channel.Send(kTaken);
  if (channel.Receive() == 'x') _exit(0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

// Whether another process can take the log mutex at once; it gives it back.
HCY_CHILD_BODY(TakeLogMutexAtOnce) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, LOG_MUTEX_NAME);
  if (mutex == nullptr) return 1;
  DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0) return 2;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

TEST_F(LogProcessesTest, HolderThatNeverLetsGoOnlyDelaysTheLine) {
  ChildProcess holder(HoldLogMutex);
  ASSERT_EQ(holder.Receive(), kTaken);
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  WriteLog(FALSE, u"TRUE", u"", u"Qv3WritePort");
  holder.Send('g');
  EXPECT_EQ(holder.Join(), 0);

  std::vector<std::string> lines = Lines(Today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(",Qv3WritePort,TRUE,"), std::string::npos) << lines[1];
}

TEST_F(LogProcessesTest, MutexLeftByAWriterThatDiedIsTakenOverAndGivenBack) {
  // The test's own handle keeps the mutex alive after its holder's end, as the handles of
  // the other writers on the machine do.
  HANDLE kept = CreateMutexW(nullptr, FALSE, LOG_MUTEX_NAME);
  ASSERT_NE(kept, nullptr);
  ChildProcess dying(HoldLogMutex);
  ASSERT_EQ(dying.Receive(), kTaken);
  dying.Send('x');
  EXPECT_EQ(dying.Join(), 0);

  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  EXPECT_EQ(Lines(Today()).size(), 1u);
  // The writer took the abandoned mutex as its own and gave it back after its line:
  // another process takes it at once, and finds it no longer abandoned.
  ChildProcess next(TakeLogMutexAtOnce);
  EXPECT_EQ(next.Join(), 0);
  CloseHandle(kept);
}

// Without the mutex every line is still written: when its name belongs to another kind of
// object, so it cannot be made, or when a wait for it fails.
TEST_F(LogProcessesTest, LinesAreWrittenWithoutTheMutexWhenItCannotBeHad) {
  struct Case {
    const char* name;
    bool nameTaken;      // a section holds the mutex's name
    DWORD failingCalls;  // kinds of calls made to fail, every one
  };
  const Case cases[] = {
      {"name taken by a section", true, 0},
      {"every wait fails", false, PLATFORM_CALLS_MUTEX_WAIT},
  };
  for (const Case& c : cases) {
    LogRelease();
    ASSERT_TRUE(LogInitialize());
    std::filesystem::remove(Today());
    HANDLE section = nullptr;
    if (c.nameTaken) {
      section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, LOG_MUTEX_NAME);
      ASSERT_NE(section, nullptr) << c.name;
    }
    if (c.failingCalls != 0) PlatformTestFailCalls(c.failingCalls, ERROR_ACCESS_DENIED, 1, TRUE);
    const ULONGLONG waitsBefore = PlatformTestCallCount(PLATFORM_CALLS_MUTEX_WAIT);
    WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
    WriteLog(FALSE, u"TRUE", u"", u"Qv3WritePort");
    const ULONGLONG waits = PlatformTestCallCount(PLATFORM_CALLS_MUTEX_WAIT) - waitsBefore;
    PlatformTestFailCalls(0, 0, 0, FALSE);
    if (section != nullptr) CloseHandle(section);

    EXPECT_EQ(Lines(Today()).size(), 2u) << c.name;
    // A mutex not made is not waited for; a wait that failed is not followed by a release.
    EXPECT_EQ(waits, c.nameTaken ? 0u : 2u) << c.name;
  }
  // Nothing was left held: another process takes the mutex at once.
  ChildProcess next(TakeLogMutexAtOnce);
  EXPECT_EQ(next.Join(), 0);
}

// The mutex is the monitor's, whoever the thread acts for at the first line: a mutex made
// as a printing user could keep the spooler's other processes out of it.
TEST_F(LogProcessesTest, MutexMadeWhileImpersonatingBelongsToTheMonitorsAccount) {
  HANDLE user = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(1234, &user));
  ASSERT_TRUE(ImpersonateLoggedOnUser(user));
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  RevertToSelf();
  CloseHandle(user);

  const std::string objects = root().At("objects/Global");
  ASSERT_TRUE(std::filesystem::is_directory(objects));
  int mutexes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(objects)) {
    struct stat info = {};
    ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid()) << entry.path();
    ++mutexes;
  }
  EXPECT_EQ(mutexes, 1);
  EXPECT_EQ(Lines(Today()).size(), 1u);
}

}  // namespace
}  // namespace hcy::test
