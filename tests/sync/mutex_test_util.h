// Helpers of the mutex tests: calls that report their last error as a value, a thread that
// holds a mutex, and the fixture that gives every test fresh named objects.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/platform.h"
#include "tests/support/temp_folder.h"
#include "tests/sync/test_thread.h"

namespace hcy::test {

struct Made {
  HANDLE handle;
  DWORD error;
};

inline Made Create(const WCHAR* name, BOOL initialOwner) {
  SetLastError(0xDEAD);
  HANDLE handle = CreateMutexW(nullptr, initialOwner, name);
  return {handle, GetLastError()};
}

inline Made Open(const WCHAR* name, DWORD access = SYNCHRONIZE) {
  SetLastError(0xDEAD);
  HANDLE handle = OpenMutexW(access, FALSE, name);
  return {handle, GetLastError()};
}

inline DWORD ReleaseError(HANDLE mutex) {
  SetLastError(0);
  return ReleaseMutex(mutex) ? DWORD(ERROR_SUCCESS) : GetLastError();
}

// A thread that takes `mutex` (`levels` times) and holds it until End or the object goes;
// then it releases every level, or with `abandon` ends without releasing.
class OwnerThread {
 public:
  OwnerThread(HANDLE mutex, int levels, bool abandon) {
    thread_ = std::make_unique<TestThread>([this, mutex, levels, abandon] {
      DWORD wait = WAIT_OBJECT_0;
      for (int i = 0; i < levels; ++i) wait |= WaitForSingleObject(mutex, INFINITE);
      first_ = wait;
      taken_ = true;
      while (!finish_) PauseBriefly();
      if (!abandon) {
        for (int i = 0; i < levels; ++i) ReleaseMutex(mutex);
      }
    });
    while (!taken_) PauseBriefly();
  }
  ~OwnerThread() { End(); }
  // Ends the thread (releasing or abandoning as asked) and waits for it.
  void End() {
    finish_ = true;
    thread_->Join();
  }
  DWORD result() const { return first_; }

 private:
  std::atomic<bool> taken_{false};
  std::atomic<bool> finish_{false};
  std::atomic<DWORD> first_{WAIT_FAILED};
  std::unique_ptr<TestThread> thread_;
};

// Every test gets fresh named objects: in the Linux layer a machine root of its own.
class MutexTest : public ::testing::Test {
 protected:
  TempFolder folder_;
};

}  // namespace hcy::test
