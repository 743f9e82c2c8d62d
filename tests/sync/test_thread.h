// A thread of a test on either platform (the Windows C++ library of the cross build has no
// std::thread): it runs one function and is joined when the object goes, also when the
// test fails early.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>

#include "platform/platform.h"
#if !defined(_WIN32)
#include <chrono>
#include <future>
#include <thread>
#endif

namespace hcy::test {

class TestThread {
 public:
  explicit TestThread(std::function<void()> body) {
#if defined(_WIN32)
    auto* owned = new std::function<void()>(std::move(body));
    handle_ = CreateThread(nullptr, 0, &Run, owned, 0, nullptr);
    if (!handle_) delete owned;
#else
    std::packaged_task<void()> task(std::move(body));
    done_ = task.get_future();
    thread_ = std::thread(std::move(task));
#endif
  }
  ~TestThread() { Join(); }
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  // True once the function has returned; waits at most `milliseconds` for that.
  bool Finished(DWORD milliseconds) {
#if defined(_WIN32)
    return handle_ && WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0;
#else
    return done_.valid() &&
           done_.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
#endif
  }

  void Join() {
#if defined(_WIN32)
    if (!handle_) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
#else
    if (thread_.joinable()) thread_.join();
#endif
  }

 private:
#if defined(_WIN32)
  static DWORD WINAPI Run(LPVOID parameter) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
  }
  HANDLE handle_ = nullptr;
#else
  std::future<void> done_;
  std::thread thread_;
#endif
};

// Gives up the processor for about a millisecond of real time (never of the Linux layer's
// test clock), for loops that wait on another thread.
inline void PauseBriefly() {
#if defined(_WIN32)
  Sleep(1);
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
}

// Lets another thread run now, if one is ready.
inline void YieldToOthers() {
#if defined(_WIN32)
  SwitchToThread();
#else
  std::this_thread::yield();
#endif
}

// Runs `body` on a thread of its own, waits for it and returns what it returned.
template <typename F>
auto OnOtherThread(F body) {
  using Result = decltype(body());
  if constexpr (std::is_void_v<Result>) {
    TestThread thread(body);
  } else {
    Result result{};
    {
      TestThread thread([&] { result = body(); });
    }
    return result;
  }
}

}  // namespace hcy::test
