// Mutexes and waits within one process: names, ownership by thread, recursion,
// abandonment, time-outs on the real and the test clock, bad handles.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_test.h"
#include "tests/support/temp_machine_root.h"

namespace {

using hcy::test::TempMachineRoot;

template <typename F>
auto OnOtherThread(F body) {
  return std::async(std::launch::async, body).get();
}

// A thread that takes `mutex` (`levels` times) and holds it until the object goes; then it
// releases every level, or with `abandon` ends without releasing.
class OwnerThread {
 public:
  OwnerThread(HANDLE mutex, int levels, bool abandon) {
    std::promise<DWORD> taken;
    std::future<DWORD> result = taken.get_future();
    std::future<void> finish = finish_.get_future();
    thread_ = std::thread([=, taken = std::move(taken), finish = std::move(finish)]() mutable {
      DWORD wait = WAIT_OBJECT_0;
      for (int i = 0; i < levels; ++i) wait |= WaitForSingleObject(mutex, INFINITE);
      taken.set_value(wait);
      finish.wait();
      if (!abandon) {
        for (int i = 0; i < levels; ++i) ReleaseMutex(mutex);
      }
    });
    first_ = result.get();
  }
  ~OwnerThread() { End(); }
  // Ends the thread (releasing or abandoning as asked) and waits for it.
  void End() {
    if (!thread_.joinable()) return;
    finish_.set_value();
    thread_.join();
  }
  DWORD result() const { return first_; }

 private:
  std::promise<void> finish_;
  std::thread thread_;
  DWORD first_ = WAIT_FAILED;
};

class MutexTest : public ::testing::Test {
 protected:
  void TearDown() override { PlatformTestClearClock(); }
  TempMachineRoot root_;
};

struct Made {
  HANDLE handle;
  DWORD error;
};

Made Create(const char16_t* name, BOOL initialOwner) {
  SetLastError(0xDEAD);
  HANDLE handle = CreateMutexW(nullptr, initialOwner, name);
  return {handle, GetLastError()};
}

Made Open(const char16_t* name, DWORD access = SYNCHRONIZE) {
  SetLastError(0xDEAD);
  HANDLE handle = OpenMutexW(access, FALSE, name);
  return {handle, GetLastError()};
}

DWORD ReleaseError(HANDLE mutex) {
  SetLastError(0);
  return ReleaseMutex(mutex) ? DWORD(ERROR_SUCCESS) : GetLastError();
}

TEST_F(MutexTest, CreateNewThenExistingInOneNamespace) {
  Made first = Create(u"Global\\Job", TRUE);
  ASSERT_NE(first.handle, nullptr);
  EXPECT_EQ(first.error, DWORD(ERROR_SUCCESS));

  // Another thread asking for initial ownership of the existing mutex gets a handle only.
  OnOtherThread([] {
    Made again = Create(u"Global\\Job", TRUE);
    EXPECT_NE(again.handle, nullptr);
    EXPECT_EQ(again.error, DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(again.handle, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseError(again.handle), DWORD(ERROR_NOT_OWNER));
    CloseHandle(again.handle);
    return 0;
  });

  // One session: the prefixes name the same object; the name itself is case-sensitive.
  struct Case {
    const char16_t* name;
    DWORD error;
  };
  for (Case c : {Case{u"Local\\Job", ERROR_ALREADY_EXISTS}, Case{u"Job", ERROR_ALREADY_EXISTS},
                 Case{u"Global\\job", ERROR_SUCCESS}}) {
    Made made = Create(c.name, FALSE);
    ASSERT_NE(made.handle, nullptr) << "name index";
    EXPECT_EQ(made.error, c.error);
    CloseHandle(made.handle);
  }

  EXPECT_EQ(ReleaseError(first.handle), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ReleaseError(first.handle), DWORD(ERROR_NOT_OWNER));
  CloseHandle(first.handle);
}

TEST_F(MutexTest, NameRules) {
  struct Case {
    std::u16string name;
    DWORD error;  // of both CreateMutexW and OpenMutexW
  };
  std::vector<Case> cases = {
      {u"Global\\a\\b", ERROR_PATH_NOT_FOUND},
      {u"a\\b", ERROR_PATH_NOT_FOUND},
      {u"Global\\", ERROR_INVALID_NAME},
      {std::u16string(MAX_PATH + 1, u'x'), ERROR_FILENAME_EXCED_RANGE},
      {u"Global\\" + std::u16string(MAX_PATH - 6, u'x'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    Made made = Create(c.name.c_str(), FALSE);
    EXPECT_EQ(made.handle, nullptr);
    EXPECT_EQ(made.error, c.error);
    made = Open(c.name.c_str());
    EXPECT_EQ(made.handle, nullptr);
    EXPECT_EQ(made.error, c.error);
  }

  // Names that a careless mapping to host file names would join, break or refuse: each is
  // an object of its own, reachable again by its name.
  std::u16string longAccented = u"Global\\" + std::u16string(MAX_PATH - 7, u'\u00E9');
  std::u16string longAccentedOther = longAccented;
  longAccentedOther.back() = u'e';
  std::vector<std::u16string> names = {
      u"a/b", u"a%2Fb", u"a%252Fb", u".", u"..", u".hidden", u"~x", u"%7Ex", u"a\u00E9",
      u"lone\xD800", u"lone\xDC00", u"lone\xFFFD", u"\U0001F5A8printer", u"tab\there",
      u"Global\\" + std::u16string(MAX_PATH - 7, u'x'), longAccented, longAccentedOther,
  };
  std::vector<HANDLE> handles;
  for (const std::u16string& name : names) {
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

TEST_F(MutexTest, NameLivesWhileAnyHandleIsOpen) {
  EXPECT_EQ(Open(u"Global\\Ready").error, DWORD(ERROR_FILE_NOT_FOUND));

  Made created = Create(u"Global\\Ready", TRUE);
  ASSERT_NE(created.handle, nullptr);
  Made opened = Open(u"Global\\Ready");
  ASSERT_NE(opened.handle, nullptr);
  // Closing the owner's handle neither ends the name nor gives up ownership.
  EXPECT_TRUE(CloseHandle(created.handle));
  Made third = Open(u"Global\\Ready");
  ASSERT_NE(third.handle, nullptr);
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(third.handle, 0); }), WAIT_TIMEOUT);
  EXPECT_EQ(ReleaseError(opened.handle), DWORD(ERROR_SUCCESS));

  EXPECT_TRUE(CloseHandle(opened.handle));
  EXPECT_TRUE(CloseHandle(third.handle));
  // The last close removes the name's file.
  EXPECT_TRUE(std::filesystem::is_empty(root_.At("objects/Global")));
  EXPECT_EQ(Open(u"Global\\Ready").error, DWORD(ERROR_FILE_NOT_FOUND));

  // A new mutex under the old name starts free.
  Made fresh = Create(u"Global\\Ready", FALSE);
  ASSERT_NE(fresh.handle, nullptr);
  EXPECT_EQ(fresh.error, DWORD(ERROR_SUCCESS));
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(fresh.handle, 0); }), WAIT_OBJECT_0);
  CloseHandle(fresh.handle);
}

class MutexKindTest : public MutexTest, public ::testing::WithParamInterface<const char16_t*> {};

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
    return 0;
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
    return 0;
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

INSTANTIATE_TEST_SUITE_P(NamedAndUnnamed, MutexKindTest, ::testing::Values(u"Global\\Levels", nullptr),
                         [](const auto& param) { return param.param ? "Named" : "Unnamed"; });

TEST_F(MutexTest, WaitsOnTheRealClock) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\Held");
  ASSERT_NE(mutex, nullptr);
  {
    OwnerThread owner(mutex, 1, false);
    ASSERT_EQ(owner.result(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  }
  // A waiter without a time-out gets the mutex once its owner gives it up.
  OwnerThread owner(mutex, 1, false);
  std::future<DWORD> waiter = std::async(std::launch::async, [&] {
    DWORD wait = WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
    return wait;
  });
  owner.End();
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST_F(MutexTest, TimeOutFollowsTheTestClock) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\Slow");
  ASSERT_NE(mutex, nullptr);
  PlatformTestSetClock(nullptr, 0);
  ULONGLONG before = GetTickCount64();
  // A free mutex is taken at once: no test time passes.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount64(), before);
  ReleaseMutex(mutex);

  OwnerThread owner(mutex, 1, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(mutex, 60'000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64() - before, ULONGLONG(60'000));
  // Far less real time than the time-out itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // Abandonment is real on the test clock too.
  owner.End();
  OwnerThread abandoning(mutex, 1, true);
  abandoning.End();
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(MutexTest, BadHandlesAndAccess) {
  HANDLE closed = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  for (HANDLE handle : {HANDLE(nullptr), reinterpret_cast<HANDLE>(intptr_t(0x7FF0)), closed, token}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ReleaseError(handle), DWORD(ERROR_INVALID_HANDLE));
  }
  CloseHandle(token);

  EXPECT_EQ(Open(nullptr).error, DWORD(ERROR_INVALID_PARAMETER));

  // Waiting needs SYNCHRONIZE; releasing needs no particular right.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\Rights");
  Made modifyOnly = Open(u"Global\\Rights", MUTEX_MODIFY_STATE);
  ASSERT_NE(modifyOnly.handle, nullptr);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(modifyOnly.handle, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReleaseError(modifyOnly.handle), DWORD(ERROR_SUCCESS));
  Made generic = Open(u"Global\\Rights", GENERIC_EXECUTE);
  ASSERT_NE(generic.handle, nullptr);
  EXPECT_EQ(WaitForSingleObject(generic.handle, 0), WAIT_OBJECT_0);
  ReleaseMutex(generic.handle);
  CloseHandle(generic.handle);
  CloseHandle(modifyOnly.handle);
  CloseHandle(mutex);
}

}  // namespace
