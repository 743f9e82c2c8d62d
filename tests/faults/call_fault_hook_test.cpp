// The platform's one failure countdown for file, pipe, mutex, allocation and registry write
// calls: the armed kind's nth call fails with its documented failure value and the armed
// error, doing nothing; other kinds and other modules' calls go through; counting tells
// whether the nth call was reached.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/platform_test.h"
#include "tests/faults/fault_loop.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

constexpr DWORD kError = ERROR_WRITE_FAULT;  // no hooked call fails with it by itself here
const WCHAR kFile[] = u"C:\\ProgramData\\hook-probe.txt";
const WCHAR kMutex[] = u"Global\\halcyra-hook-probe";

void InThisProgram() {}

class CallFaultHook : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = CreateFileW(kFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file_, "abc", 3, &written, nullptr));
    mutex_ = CreateMutexW(nullptr, TRUE, kMutex);
    ASSERT_NE(mutex_, nullptr);
  }
  void TearDown() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }

  TempMachineRoot root_;
  WatchedCalls watched_{reinterpret_cast<const void*>(&InThisProgram)};
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mutex_ = nullptr;
};

struct HookCase {
  DWORD kind;
  const char* name;
  // Makes the call; true when it returned the call's failure value.
  std::function<bool()> failed;
};

TEST_F(CallFaultHook, EachHookedCallFailsWithItsFailureValue) {
  HANDLE search = INVALID_HANDLE_VALUE;
  const HookCase cases[] = {
      {PLATFORM_CALLS_FILE, "CreateFileW",
       [] {
         HANDLE h = CreateFileW(kFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return h == INVALID_HANDLE_VALUE;
       }},
      {PLATFORM_CALLS_FILE, "ReadFile",
       [this] {
         char buffer[4];
         DWORD read = 99;
         return !ReadFile(file_, buffer, sizeof buffer, &read, nullptr) && read == 0;
       }},
      {PLATFORM_CALLS_FILE, "WriteFile",
       [this] {
         DWORD written = 99;
         return !WriteFile(file_, "d", 1, &written, nullptr) && written == 0;
       }},
      {PLATFORM_CALLS_FILE, "SetFilePointer",
       [this] { return SetFilePointer(file_, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER; }},
      {PLATFORM_CALLS_FILE, "SetEndOfFile", [this] { return !SetEndOfFile(file_); }},
      {PLATFORM_CALLS_FILE, "GetFileSize",
       [this] { return GetFileSize(file_, nullptr) == INVALID_FILE_SIZE; }},
      {PLATFORM_CALLS_FILE, "FindFirstFileW",
       [&search] {
         WIN32_FIND_DATAW found;
         if (search != INVALID_HANDLE_VALUE) FindClose(search);
         search = FindFirstFileW(u"C:\\ProgramData\\*", &found);
         return search == INVALID_HANDLE_VALUE;
       }},
      {PLATFORM_CALLS_FILE, "FindNextFileW",
       [&search] {
         WIN32_FIND_DATAW found;
         return !FindNextFileW(search, &found) && GetLastError() != ERROR_NO_MORE_FILES;
       }},
      {PLATFORM_CALLS_PIPE, "CreateFileW",
       [] {
         return CreateFileW(u"\\\\.\\PIPE\\halcyra-hook-probe", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE &&
                GetLastError() != ERROR_FILE_NOT_FOUND;
       }},
      {PLATFORM_CALLS_MUTEX_OPEN, "OpenMutexW", [] { return OpenMutexW(SYNCHRONIZE, FALSE, kMutex) == nullptr; }},
      {PLATFORM_CALLS_MUTEX_WAIT, "WaitForSingleObject",
       [this] { return WaitForSingleObject(mutex_, 0) == WAIT_FAILED; }},
      {PLATFORM_CALLS_MUTEX_WAIT, "ReleaseMutex", [this] { return !ReleaseMutex(mutex_); }},
      {PLATFORM_CALLS_ALLOCATION, "GlobalAlloc",
       [] {
         void* block = GlobalAlloc(GPTR, 8);
         if (block != nullptr) GlobalFree(block);
         return block == nullptr;
       }},
      // Last, as the file goes with a successful delete.
      {PLATFORM_CALLS_FILE, "DeleteFileW",
       [this] {
         if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);  // opened without sharing
         file_ = INVALID_HANDLE_VALUE;
         return !DeleteFileW(kFile);
       }},
  };
  const DWORD allKinds = PLATFORM_CALLS_FILE | PLATFORM_CALLS_PIPE | PLATFORM_CALLS_MUTEX | PLATFORM_CALLS_THREAD_TOKEN |
                         PLATFORM_CALLS_ALLOCATION | PLATFORM_CALLS_REGISTRY_WRITE;  // every bit
  for (const HookCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " as kind " << c.kind);
    // Armed for its kind: fails at once with the armed error.
    PlatformTestFailCalls(c.kind, kError, 1, FALSE);
    SetLastError(0);
    EXPECT_TRUE(c.failed());
    EXPECT_LAST_ERROR(kError);
    PlatformTestFailCalls(0, 0, 0, FALSE);
    const FailedCall failed = LastFailedCall();
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.name, c.name);
    // Armed for the other kinds only: the call goes through, and did its work.
    PlatformTestFailCalls(allKinds & ~c.kind, kError, 1, TRUE);
    SetLastError(0);
    EXPECT_FALSE(c.failed() && GetLastError() == kError);
    EXPECT_FALSE(LastFailedCall().failed);
    PlatformTestFailCalls(0, 0, 0, FALSE);
  }
  EXPECT_EQ(GetFileAttributesW(kFile), INVALID_FILE_ATTRIBUTES) << "the unhooked delete removed the file";
  // Owned once from the creation and once from the wait that went through; the release that
  // went through gave one back, the failed wait and release changed nothing.
  EXPECT_TRUE(ReleaseMutex(mutex_));
  EXPECT_FALSE(ReleaseMutex(mutex_));
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

TEST_F(CallFaultHook, NthCallAndEveryLaterOne) {
  struct Case {
    ULONGLONG nth;
    BOOL everyLater;
    const char* outcomes;  // of five calls in a row: '.' through, 'F' failed
  };
  const Case cases[] = {{1, FALSE, "F...."}, {3, FALSE, "..F.."}, {3, TRUE, "..FFF"}, {6, TRUE, "....."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nth " << c.nth << (c.everyLater ? " and every later one" : ""));
    const ULONGLONG before = PlatformTestCallCount(PLATFORM_CALLS_FILE);
    PlatformTestFailCalls(PLATFORM_CALLS_FILE, kError, c.nth, c.everyLater);
    std::string outcomes;
    for (int i = 0; i < 5; ++i) outcomes += GetFileSize(file_, nullptr) == INVALID_FILE_SIZE ? 'F' : '.';
    // A mutex call is counted as such, not as a file call.
    WaitForSingleObject(mutex_, 0);
    ReleaseMutex(mutex_);
    PlatformTestFailCalls(0, 0, 0, FALSE);
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(PlatformTestCallCount(PLATFORM_CALLS_FILE) - before, 5u);
  }
  // Nothing armed: counted all the same, and nothing fails.
  const ULONGLONG before = PlatformTestCallCount(PLATFORM_CALLS_FILE | PLATFORM_CALLS_MUTEX);
  EXPECT_EQ(GetFileSize(file_, nullptr), 3u);
  EXPECT_EQ(PlatformTestCallCount(PLATFORM_CALLS_FILE | PLATFORM_CALLS_MUTEX), before + 1);
}

TEST_F(CallFaultHook, RegistryWritesReturnTheArmedErrorAndWriteNothing) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halcyra hook probe", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  const auto set = [&] { return RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4); };
  const auto present = [&] { return RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; };
  struct Case {
    const char* name;
    std::function<LONG()> write;
    bool presentAfter;  // whether the value stands once the write went through
  };
  const Case cases[] = {{"RegSetValueExW", set, true},
                        {"RegDeleteValueW", [&] { return RegDeleteValueW(key, u"v"); }, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool presentBefore = present();
    PlatformTestFailCalls(PLATFORM_CALLS_REGISTRY_WRITE, kError, 1, FALSE);
    SetLastError(0);
    EXPECT_EQ(c.write(), static_cast<LONG>(kError));
    EXPECT_LAST_ERROR(0u) << "a registry call reports its error by its result only";
    EXPECT_EQ(present(), presentBefore) << "the failed write changed nothing";
    EXPECT_EQ(LastFailedCall().name, c.name);
    EXPECT_EQ(c.write(), ERROR_SUCCESS) << "only the first write was armed to fail";
    EXPECT_EQ(present(), c.presentAfter);
    PlatformTestFailCalls(0, 0, 0, FALSE);
  }
  RegCloseKey(key);
}

TEST_F(CallFaultHook, OneFailureIsArmedAtATime) {
  PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, 1, TRUE);
  EXPECT_EQ(GlobalAlloc(GPTR, 8), nullptr);
  // Arming file calls replaces the armed allocation failure.
  PlatformTestFailCalls(PLATFORM_CALLS_FILE, kError, 1, TRUE);
  void* block = GlobalAlloc(GPTR, 8);
  EXPECT_NE(block, nullptr);
  GlobalFree(block);
  EXPECT_EQ(GetFileSize(file_, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(LastFailedCall().name, "GetFileSize");
  PlatformTestFailCalls(0, 0, 0, FALSE);
  EXPECT_EQ(GetFileSize(file_, nullptr), 3u);
}

TEST_F(CallFaultHook, OnlyCallsOfTheWatchedModuleCount) {
  struct Case {
    const void* watched;
    bool counted;
  };
  const Case cases[] = {
      {reinterpret_cast<const void*>(&PlatformTestFailCalls), false},  // the platform library
      {reinterpret_cast<const void*>(&InThisProgram), true},
      {nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "watching " << c.watched);
    ASSERT_TRUE(PlatformTestWatchCallsFrom(c.watched));
    const ULONGLONG before = PlatformTestCallCount(PLATFORM_CALLS_FILE);
    PlatformTestFailCalls(PLATFORM_CALLS_FILE, kError, 1, TRUE);
    const bool failed = GetFileSize(file_, nullptr) == INVALID_FILE_SIZE;
    PlatformTestFailCalls(0, 0, 0, FALSE);
    EXPECT_EQ(failed, c.counted);
    EXPECT_EQ(PlatformTestCallCount(PLATFORM_CALLS_FILE) - before, c.counted ? 1u : 0u);
  }
  int onTheStack = 0;
  EXPECT_FALSE(PlatformTestWatchCallsFrom(&onTheStack)) << "a stack address lies in no module";
}

// The heap and the registry serve the spooler on the monitor's behalf: their calls count and
// fail whichever module is watched.
TEST_F(CallFaultHook, AllocationsAndRegistryWritesCountFromEveryCaller) {
  ASSERT_TRUE(PlatformTestWatchCallsFrom(reinterpret_cast<const void*>(&PlatformTestFailCalls)));
  const DWORD kinds = PLATFORM_CALLS_ALLOCATION | PLATFORM_CALLS_REGISTRY_WRITE | PLATFORM_CALLS_FILE;
  const ULONGLONG before = PlatformTestCallCount(kinds);
  PlatformTestFailCalls(kinds, kError, 1, TRUE);
  EXPECT_NE(GetFileSize(file_, nullptr), INVALID_FILE_SIZE) << "this program's file call is not watched";
  EXPECT_EQ(GlobalAlloc(GPTR, 8), nullptr);
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            static_cast<LONG>(kError));
  PlatformTestFailCalls(0, 0, 0, FALSE);
  EXPECT_EQ(PlatformTestCallCount(kinds) - before, 2u);
}

}  // namespace
}  // namespace hcy::test
