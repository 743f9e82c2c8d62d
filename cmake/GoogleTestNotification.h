// GoogleTest's start-up latch for threads, for a C++ library without std::mutex (mingw-w64's
// win32 thread model). GoogleTest uses it only to hold back the threads that its own
// helpers start; the waiting side polls an atomic flag. Included ahead of every source that
// includes GoogleTest (see GoogleTestFromSource.cmake).
#pragma once

#include <atomic>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
