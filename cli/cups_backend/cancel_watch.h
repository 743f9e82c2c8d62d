// CUPS cancels a job by sending SIGTERM to its backend. The signal is blocked in every
// thread and taken by one watcher thread, so no system call of the job run is interrupted;
// the run asks whether it came, or waits on a descriptor that becomes readable when it did.
#pragma once

#include <atomic>

namespace hcy::cups {

// Blocks SIGTERM in the calling thread, so in every thread started after it, and ignores
// SIGPIPE. Call it first in main, before any thread exists.
void BlockTermination();

class CancelWatch {
 public:
  // Starts the watcher thread. The thread ends with the process.
  CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  bool cancelled() const { return cancelled_.load(); }
  // Readable once SIGTERM came (for poll).
  int descriptor() const { return readFd_; }

 private:
  std::atomic<bool> cancelled_{false};
  int readFd_ = -1;
  int writeFd_ = -1;
};

}  // namespace hcy::cups
