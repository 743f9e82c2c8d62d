// The host's threads, locks and condition variables. On Linux they are the standard
// library's own. The Windows toolchain's C++ library is built for the system's own threads
// and offers no std::thread or std::mutex, so there they are thin records over the system's
// calls (CreateThread, SRW locks, critical sections, condition variables) with the same
// members the host uses, and std::lock_guard and std::unique_lock work with them unchanged.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/platform.h"

#if !defined(_WIN32)
#include <condition_variable>
#include <thread>

namespace hcy::spooler {
using Mutex = std::mutex;
using RecursiveMutex = std::recursive_mutex;
using ConditionVariable = std::condition_variable;
using Thread = std::thread;
}  // namespace hcy::spooler

#else
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace hcy::spooler {

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != FALSE; }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native_handle() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class RecursiveMutex {
 public:
  RecursiveMutex() { InitializeCriticalSection(&section_); }
  ~RecursiveMutex() { DeleteCriticalSection(&section_); }
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
  void lock() { EnterCriticalSection(&section_); }
  bool try_lock() { return TryEnterCriticalSection(&section_) != FALSE; }
  void unlock() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

// Waits with a Mutex held through a std::unique_lock, as std::condition_variable does.
// The timed waits measure on the steady clock, so a spurious or early wake-up only waits
// again for what is left.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() { WakeConditionVariable(&condition_); }
  void notify_all() { WakeAllConditionVariable(&condition_); }

  void wait(std::unique_lock<Mutex>& lock) { SleepFor(lock, INFINITE); }
  template <class Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }

  template <class Clock, class Duration, class Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                  Predicate done) {
    while (!done()) {
      auto now = Clock::now();
      if (now >= deadline) return done();
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      // INFINITE is 0xFFFFFFFF: a longer wait is split into waits just below it.
      SleepFor(lock, left >= static_cast<decltype(left)>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left));
    }
    return true;
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& span, Predicate done) {
    return wait_until(lock, std::chrono::steady_clock::now() + span, std::move(done));
  }
  // Without a predicate: one wait of at most the span (callers look at their state again).
  template <class Rep, class Period>
  void wait_for(std::unique_lock<Mutex>& lock, const std::chrono::duration<Rep, Period>& span) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    SleepFor(lock, left <= 0                                       ? 0
                   : left >= static_cast<decltype(left)>(INFINITE) ? INFINITE - 1
                                                                   : static_cast<DWORD>(left));
  }

 private:
  void SleepFor(std::unique_lock<Mutex>& lock, DWORD ms) {
    SleepConditionVariableSRW(&condition_, lock.mutex()->native_handle(), ms, 0);
  }

  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

// A thread of the system running a callable, joined or detached as std::thread is. A
// thread that cannot be made throws std::system_error, as std::thread's constructor does.
class Thread {
 public:
  Thread() = default;
  template <class Function, class... Args>
  explicit Thread(Function&& function, Args&&... args) {
    auto body = std::make_unique<std::function<void()> >(
        std::bind(std::forward<Function>(function), std::forward<Args>(args)...));
    handle_ = CreateThread(nullptr, 0, &Run, body.get(), 0, nullptr);
    if (!handle_) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    body.release();
  }
  ~Thread() {
    // A joinable thread destroyed is a fault of its owner, as with std::thread.
    if (handle_) std::terminate();
  }
  Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Thread& operator=(Thread&& other) noexcept {
    if (handle_) std::terminate();
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool joinable() const { return handle_ != nullptr; }
  void join() {
    WaitForSingleObject(handle_, INFINITE);
    detach();
  }
  void detach() {
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  static DWORD WINAPI Run(LPVOID parameter) {
    std::unique_ptr<std::function<void()> > body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
  }

  HANDLE handle_ = nullptr;
};

}  // namespace hcy::spooler
#endif
