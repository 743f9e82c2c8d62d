// The UI program's side of a job, played by threads of the test process: the Ready and
// Cancel mutexes and the pipe under a job's names, with the behaviours a UI program can
// show. Everything the behaviour sets up is in place when the constructor returns, so a
// job start called afterwards meets it deterministically.
#pragma once

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace hcy::test {

struct JobNames {
  std::u16string pipe;
  std::u16string ready;
  std::u16string cancel;
};

enum class UiBehaviour {
  kNormal,              // both mutexes owned, the pipe listening, Ready released; holds Cancel
  kCancelFirst,         // as kNormal, but releases Cancel before Ready
  kNoMutexes,           // creates nothing
  kOnlyReady,           // creates Ready (owned) and nothing else
  kReadyUnownedNoPipe,  // Ready created without owning it, Cancel owned, no pipe
  kNoPipe,              // both mutexes, Ready released, no pipe
  // The crashes end the thread that owns the mutexes, which leaves them abandoned. Their
  // handles stay open with the stand-in, as the monitor's own handles would keep the
  // objects of a program that crashed while the monitor was waiting.
  kCrashHoldingReady,   // both mutexes owned, no pipe, then the owning thread ends
  kCrashHoldingReadyWithPipe,  // as kCrashHoldingReady, with the pipe listening
  kCrashHoldingCancel,  // both mutexes and the pipe, Ready released, then the owning thread ends
  kHangUpAfterConnect,  // as kNormal, but closes its pipe end as soon as the monitor connects
};

class TestUi {
 public:
  TestUi(const JobNames& names, UiBehaviour behaviour);
  ~TestUi();
  TestUi(const TestUi&) = delete;
  TestUi& operator=(const TestUi&) = delete;

  // Every byte the pipe received until the monitor closed its end. Waits (in real time, a
  // few seconds at most) for that close; *closed tells whether it came.
  std::string Received(bool* closed = nullptr);

 private:
  void RunMutexes();
  void ReadPipe();

  JobNames names_;
  UiBehaviour behaviour_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE ready_ = nullptr;
  HANDLE cancel_ = nullptr;
  std::thread mutexThread_;
  std::thread readerThread_;
  std::promise<void> setUp_;
  std::promise<void> finish_;
  std::shared_future<void> finishSignal_;
  std::promise<std::string> received_;
  std::shared_future<std::string> receivedSignal_;
  std::atomic<bool> connected_{false};
};

}  // namespace hcy::test
