// Mutexes and waits within one process: names, ownership by thread, recursion,
// abandonment, time-outs and bad handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/platform.h"
#include "tests/support/last_error.h"
#include "tests/support/wine.h"
#include "tests/sync/mutex_test_util.h"
#include "tests/sync/test_thread.h"

namespace {

using namespace hcy::test;

bool InServicesSession() {
#if defined(_WIN32)
  DWORD session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
#else
  return true;  // the Linux layer has the one session the spooler and its programs share
#endif
}

TEST_F(MutexTest, CreateNewThenExistingInOneNamespace) {
  Made first = Create(HCY_TEXT("Global\\Job"), TRUE);
  ASSERT_NE(first.handle, nullptr);
  EXPECT_EQ(first.error, DWORD(ERROR_SUCCESS));

  // Another thread asking for initial ownership of the existing mutex gets a handle only.
  OnOtherThread([] {
    Made again = Create(HCY_TEXT("Global\\Job"), TRUE);
    EXPECT_NE(again.handle, nullptr);
    EXPECT_EQ(again.error, DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(again.handle, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseError(again.handle), DWORD(ERROR_NOT_OWNER));
    CloseHandle(again.handle);
  });

  // In the services' session (where the spooler runs) the local namespace is the global
  // one, so the prefixes name the same object; in a user's session they are two. The name
  // itself is case-sensitive.
  const DWORD local = InServicesSession() ? DWORD(ERROR_ALREADY_EXISTS) : DWORD(ERROR_SUCCESS);
  struct Case {
    const WCHAR* name;
    DWORD error;
  };
  for (Case c : {Case{HCY_TEXT("Local\\Job"), local}, Case{HCY_TEXT("Job"), local},
                 Case{HCY_TEXT("Global\\job"), ERROR_SUCCESS}}) {
    SCOPED_TRACE(Narrow(c.name));
    Made made = Create(c.name, FALSE);
    ASSERT_NE(made.handle, nullptr);
    EXPECT_EQ(made.error, c.error);
    CloseHandle(made.handle);
  }

  EXPECT_EQ(ReleaseError(first.handle), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ReleaseError(first.handle), DWORD(ERROR_NOT_OWNER));
  CloseHandle(first.handle);
}

TEST_F(MutexTest, NameRules) {
  struct Case {
    WideString name;
    DWORD error;  // of both CreateMutexW and OpenMutexW
  };
  const Case cases[] = {
      {HCY_TEXT("Global\\a\\b"), ERROR_PATH_NOT_FOUND},
      {HCY_TEXT("a\\b"), ERROR_PATH_NOT_FOUND},
      {HCY_TEXT("Global\\"), ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name.substr(0, 20)) + " length " + std::to_string(c.name.size()));
    Made made = Create(c.name.c_str(), FALSE);
    EXPECT_EQ(made.handle, nullptr);
    EXPECT_EQ(made.error, c.error);
    if (made.handle) CloseHandle(made.handle);
    made = Open(c.name.c_str());
    EXPECT_EQ(made.handle, nullptr);
    EXPECT_EQ(made.error, c.error);
  }

  // Names that a careless mapping to host file names would join, break or refuse: each is
  // an object of its own, reachable again by its name.
  WideString longAccented = HCY_TEXT("Global\\") + WideString(MAX_PATH - 7, WCHAR(0x00E9));
  WideString longAccentedOther = longAccented;
  longAccentedOther.back() = HCY_TEXT('e');
  const WCHAR loneHigh[] = {'l', 'o', 'n', 'e', 0xD800, 0};
  const WCHAR loneLow[] = {'l', 'o', 'n', 'e', 0xDC00, 0};
  const WCHAR replacement[] = {'l', 'o', 'n', 'e', 0xFFFD, 0};
  const WCHAR printer[] = {0xD83D, 0xDDA8, 'p', 0};
  const WCHAR accented[] = {'a', 0x00E9, 0};
  const std::vector<WideString> names = {
      HCY_TEXT("a/b"), HCY_TEXT("a%2Fb"), HCY_TEXT("a%252Fb"), HCY_TEXT("."), HCY_TEXT(".."),
      HCY_TEXT(".hidden"), HCY_TEXT("~x"), HCY_TEXT("%7Ex"), accented, loneHigh, loneLow, replacement, printer,
      HCY_TEXT("tab\there"), HCY_TEXT("Global\\") + WideString(MAX_PATH - 7, HCY_TEXT('x')), longAccented,
      longAccentedOther,
  };
  std::vector<HANDLE> handles;
  for (const WideString& name : names) {
    Made made = Create(name.c_str(), FALSE);
    ASSERT_NE(made.handle, nullptr) << handles.size();
    EXPECT_EQ(made.error, DWORD(ERROR_SUCCESS)) << handles.size();
    handles.push_back(made.handle);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    Made opened = Open(names[i].c_str());
    ASSERT_NE(opened.handle, nullptr) << i;
    // The same object: ownership taken through one handle is seen through the other.
    EXPECT_EQ(WaitForSingleObject(opened.handle, 0), WAIT_OBJECT_0) << i;
    EXPECT_EQ(ReleaseError(handles[i]), DWORD(ERROR_SUCCESS)) << i;
    CloseHandle(opened.handle);
  }
  for (HANDLE handle : handles) CloseHandle(handle);
}

// A name is limited to MAX_PATH characters.
TEST_F(MutexTest, NameLongerThanMaxPathIsRefused) {
  // Wine 8 takes names of any length (and OpenMutexW of one then fails with
  // ERROR_FILE_NOT_FOUND); Windows refuses them.
  if (RunningOnWine()) GTEST_SKIP() << "Wine does not limit the length of object names";
  for (const WideString& name : {WideString(MAX_PATH + 1, HCY_TEXT('x')),
                                 HCY_TEXT("Global\\") + WideString(MAX_PATH - 6, HCY_TEXT('x'))}) {
    SCOPED_TRACE(name.size());
    Made made = Create(name.c_str(), FALSE);
    EXPECT_EQ(made.handle, nullptr);
    EXPECT_EQ(made.error, DWORD(ERROR_FILENAME_EXCED_RANGE));
    if (made.handle) CloseHandle(made.handle);
    made = Open(name.c_str());
    EXPECT_EQ(made.handle, nullptr);
    EXPECT_EQ(made.error, DWORD(ERROR_FILENAME_EXCED_RANGE));
  }
}

TEST_F(MutexTest, NameLivesWhileAnyHandleIsOpen) {
  EXPECT_EQ(Open(HCY_TEXT("Global\\Ready")).error, DWORD(ERROR_FILE_NOT_FOUND));

  Made created = Create(HCY_TEXT("Global\\Ready"), TRUE);
  ASSERT_NE(created.handle, nullptr);
  Made opened = Open(HCY_TEXT("Global\\Ready"));
  ASSERT_NE(opened.handle, nullptr);
  // Closing the owner's handle neither ends the name nor gives up ownership.
  EXPECT_TRUE(CloseHandle(created.handle));
  Made third = Open(HCY_TEXT("Global\\Ready"));
  ASSERT_NE(third.handle, nullptr);
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(third.handle, 0); }), WAIT_TIMEOUT);
  EXPECT_EQ(ReleaseError(opened.handle), DWORD(ERROR_SUCCESS));

  EXPECT_TRUE(CloseHandle(opened.handle));
  EXPECT_TRUE(CloseHandle(third.handle));
  EXPECT_EQ(Open(HCY_TEXT("Global\\Ready")).error, DWORD(ERROR_FILE_NOT_FOUND));

  // A new mutex under the old name starts free.
  Made fresh = Create(HCY_TEXT("Global\\Ready"), FALSE);
  ASSERT_NE(fresh.handle, nullptr);
  EXPECT_EQ(fresh.error, DWORD(ERROR_SUCCESS));
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(fresh.handle, 0); }), WAIT_OBJECT_0);
  CloseHandle(fresh.handle);
}

class MutexKindTest : public MutexTest, public ::testing::WithParamInterface<const WCHAR*> {};

// Ownership belongs to the thread, counts levels, and is shared by all of a process's
// handles to the mutex.
TEST_P(MutexKindTest, OwnershipIsPerThreadAndRecursive) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, GetParam());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(ReleaseError(mutex), DWORD(ERROR_NOT_OWNER));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);
  OnOtherThread([&] {
    EXPECT_EQ(ReleaseError(mutex), DWORD(ERROR_NOT_OWNER));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  });
  HANDLE second = GetParam() ? OpenMutexW(SYNCHRONIZE, FALSE, GetParam()) : nullptr;
  EXPECT_EQ(ReleaseError(second ? second : mutex), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ReleaseError(mutex), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ReleaseError(second ? second : mutex), DWORD(ERROR_NOT_OWNER));
  EXPECT_EQ(OnOtherThread([&] {
              DWORD wait = WaitForSingleObject(mutex, 0);
              ReleaseMutex(mutex);
              return wait;
            }),
            WAIT_OBJECT_0);
  if (second) CloseHandle(second);
  CloseHandle(mutex);
}

// A thread that ends owning the mutex (two levels deep, and with its own handle closed)
// abandons it: the next waiter gets WAIT_ABANDONED and owns it with a count of one.
TEST_P(MutexKindTest, AbandonedByAnEndedThread) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, GetParam());
  ASSERT_NE(mutex, nullptr);
  OnOtherThread([&] {
    HANDLE own = GetParam() ? OpenMutexW(SYNCHRONIZE, FALSE, GetParam()) : mutex;
    EXPECT_EQ(WaitForSingleObject(own, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(own, INFINITE), WAIT_OBJECT_0);
    if (own != mutex) CloseHandle(own);
  });
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ReleaseError(mutex), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ReleaseError(mutex), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ReleaseError(mutex), DWORD(ERROR_NOT_OWNER));
  // Abandonment is reported once.
  EXPECT_EQ(OnOtherThread([&] {
              DWORD wait = WaitForSingleObject(mutex, 0);
              ReleaseMutex(mutex);
              return wait;
            }),
            WAIT_OBJECT_0);
  CloseHandle(mutex);
}

INSTANTIATE_TEST_SUITE_P(NamedAndUnnamed, MutexKindTest, ::testing::Values(HCY_TEXT("Global\\Levels"), nullptr),
                         [](const auto& param) { return param.param ? "Named" : "Unnamed"; });

TEST_F(MutexTest, WaitsOnTheRealClock) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, HCY_TEXT("Global\\Held"));
  ASSERT_NE(mutex, nullptr);
  {
    OwnerThread owner(mutex, 1, false);
    ASSERT_EQ(owner.result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, 30), WAIT_TIMEOUT);
    // The platform's timer may run a tick early; never much earlier.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  }
  // A waiter without a time-out gets the mutex once its owner gives it up.
  OwnerThread owner(mutex, 1, false);
  std::atomic<DWORD> waited{WAIT_FAILED};
  TestThread waiter([&] {
    waited = WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  });
  EXPECT_FALSE(waiter.Finished(20));
  owner.End();
  waiter.Join();
  EXPECT_EQ(waited.load(), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST_F(MutexTest, BadHandlesAndAccess) {
  // A token is no mutex; waiting on it is refused first for the missing SYNCHRONIZE right.
  // The token stays open while the closed handle is tried, so Windows cannot hand its
  // value out again meanwhile.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  HANDLE closed = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  struct Case {
    HANDLE handle;
    DWORD waitError;
  };
  for (Case c : {Case{nullptr, ERROR_INVALID_HANDLE}, Case{reinterpret_cast<HANDLE>(intptr_t(0x7FF0)), ERROR_INVALID_HANDLE},
                 Case{closed, ERROR_INVALID_HANDLE}, Case{token, ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(c.handle));
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
    EXPECT_LAST_ERROR(c.waitError);
    EXPECT_EQ(ReleaseError(c.handle), DWORD(ERROR_INVALID_HANDLE));
  }
  CloseHandle(token);

  EXPECT_EQ(Open(nullptr).error, DWORD(ERROR_INVALID_PARAMETER));

  // Waiting needs SYNCHRONIZE; releasing needs no particular right.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, HCY_TEXT("Global\\Rights"));
  Made modifyOnly = Open(HCY_TEXT("Global\\Rights"), MUTEX_MODIFY_STATE);
  ASSERT_NE(modifyOnly.handle, nullptr);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(modifyOnly.handle, 0), WAIT_FAILED);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReleaseError(modifyOnly.handle), DWORD(ERROR_SUCCESS));
  Made generic = Open(HCY_TEXT("Global\\Rights"), GENERIC_EXECUTE);
  ASSERT_NE(generic.handle, nullptr);
  EXPECT_EQ(WaitForSingleObject(generic.handle, 0), WAIT_OBJECT_0);
  ReleaseMutex(generic.handle);
  CloseHandle(generic.handle);
  CloseHandle(modifyOnly.handle);
  CloseHandle(mutex);
}

}  // namespace
