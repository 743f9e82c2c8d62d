#include "tests/relay/test_ui.h"

#include <chrono>

namespace hcy::test {
namespace {

bool HasPipe(UiBehaviour behaviour) {
  switch (behaviour) {
    case UiBehaviour::kNormal:
    case UiBehaviour::kCancelFirst:
    case UiBehaviour::kCrashHoldingReadyWithPipe:
    case UiBehaviour::kCrashHoldingCancel:
    case UiBehaviour::kHangUpAfterConnect:
      return true;
    default:
      return false;
  }
}

bool EndsOwningThread(UiBehaviour behaviour) {
  return behaviour == UiBehaviour::kCrashHoldingReady || behaviour == UiBehaviour::kCrashHoldingReadyWithPipe ||
         behaviour == UiBehaviour::kCrashHoldingCancel;
}

}  // namespace

TestUi::TestUi(const JobNames& names, UiBehaviour behaviour)
    : names_(names), behaviour_(behaviour), finishSignal_(finish_.get_future()),
      receivedSignal_(received_.get_future()) {
  if (HasPipe(behaviour_)) {
    server_ = CreateNamedPipeW(names_.pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (server_ != INVALID_HANDLE_VALUE) readerThread_ = std::thread([this] { ReadPipe(); });
  }
  if (!HasPipe(behaviour_) || server_ == INVALID_HANDLE_VALUE) received_.set_value(std::string());

  std::future<void> setUp = setUp_.get_future();
  mutexThread_ = std::thread([this] { RunMutexes(); });
  setUp.wait();
  // A crash is complete before the job starts: the mutexes it held are abandoned.
  if (EndsOwningThread(behaviour_)) mutexThread_.join();
}

TestUi::~TestUi() {
  finish_.set_value();
  if (mutexThread_.joinable()) mutexThread_.join();
  if (readerThread_.joinable()) {
    // A reader still waiting for a client is let go by a client of its own.
    if (!connected_.load()) {
      HANDLE client = CreateFileW(names_.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }
    // The monitor's end is closed by now unless the test failed with the pipe still held:
    // the reader is then dropped from its client, and left behind if even that does not
    // end its read, rather than hanging the suite.
    if (receivedSignal_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      DisconnectNamedPipe(server_);
      if (receivedSignal_.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        readerThread_.detach();
        return;
      }
    }
    readerThread_.join();
  }
  if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  if (ready_ != nullptr) CloseHandle(ready_);
  if (cancel_ != nullptr) CloseHandle(cancel_);
}

std::string TestUi::Received(bool* closed) {
  bool ended = receivedSignal_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (closed != nullptr) *closed = ended;
  return ended ? receivedSignal_.get() : std::string();
}

void TestUi::RunMutexes() {
  HANDLE& ready = ready_;
  HANDLE& cancel = cancel_;
  bool holdsCancel = false;
  switch (behaviour_) {
    case UiBehaviour::kNoMutexes:
      break;
    case UiBehaviour::kOnlyReady:
      ready = CreateMutexW(nullptr, TRUE, names_.ready.c_str());
      break;
    case UiBehaviour::kReadyUnownedNoPipe:
      ready = CreateMutexW(nullptr, FALSE, names_.ready.c_str());
      cancel = CreateMutexW(nullptr, TRUE, names_.cancel.c_str());
      holdsCancel = true;
      break;
    case UiBehaviour::kCancelFirst:
      ready = CreateMutexW(nullptr, TRUE, names_.ready.c_str());
      cancel = CreateMutexW(nullptr, TRUE, names_.cancel.c_str());
      ReleaseMutex(cancel);
      ReleaseMutex(ready);
      break;
    case UiBehaviour::kCrashHoldingReady:
    case UiBehaviour::kCrashHoldingReadyWithPipe:
      ready = CreateMutexW(nullptr, TRUE, names_.ready.c_str());
      cancel = CreateMutexW(nullptr, TRUE, names_.cancel.c_str());
      break;
    case UiBehaviour::kNormal:
    case UiBehaviour::kHangUpAfterConnect:
    case UiBehaviour::kNoPipe:
    case UiBehaviour::kCrashHoldingCancel:
      ready = CreateMutexW(nullptr, TRUE, names_.ready.c_str());
      cancel = CreateMutexW(nullptr, TRUE, names_.cancel.c_str());
      ReleaseMutex(ready);
      holdsCancel = true;
      break;
  }
  setUp_.set_value();
  // A crash ends the owning thread here and leaves what it held abandoned; the handles
  // stay with the stand-in until the test ends.
  if (EndsOwningThread(behaviour_)) return;
  finishSignal_.wait();
  if (holdsCancel) ReleaseMutex(cancel);
}

void TestUi::ReadPipe() {
  std::string bytes;
  if (ConnectNamedPipe(server_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED || GetLastError() == ERROR_NO_DATA) {
    connected_.store(true);
    if (behaviour_ == UiBehaviour::kHangUpAfterConnect) {
      CloseHandle(server_);
      server_ = INVALID_HANDLE_VALUE;
      received_.set_value(bytes);
      return;
    }
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(server_, buffer, sizeof buffer, &count, nullptr)) bytes.append(buffer, count);
  }
  received_.set_value(bytes);
}

}  // namespace hcy::test
