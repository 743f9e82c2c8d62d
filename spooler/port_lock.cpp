#include "spooler/port_lock.h"

#include <chrono>
#include <memory>
#include <system_error>

#include "spooler/host_threads.h"
#include "spooler/job_engine.h"
#include "spooler/jobs.h"
#include "spooler/port_lock_file.h"

namespace hcy::spooler {
namespace {

// A wait in the kernel, on a thread of its own so that the job can stop waiting. Read and
// changed under the job table's lock. Whoever is last owns the descriptor: the job when the
// wait is done before it gives up, else the waiting thread, which then closes it.
struct KernelWait {
  HostFile fd = kNoHostFile;
  bool done = false;
  DWORD error = ERROR_SUCCESS;
  bool abandoned = false;
};

void WaitInKernel(std::shared_ptr<KernelWait> wait) {
  DWORD error = TakePort(wait->fd, true);
  auto& table = Jobs();
  bool abandoned = false;
  {
    std::lock_guard<Mutex> guard(table.lock);
    wait->done = true;
    wait->error = error;
    abandoned = wait->abandoned;
  }
  if (abandoned) {
    CloseHostFile(&wait->fd);  // lets go of the port it may just have taken
    return;
  }
  table.changed.notify_all();
}

}  // namespace

PortTurn WaitForPortTurn(const hcy::WideString& port, const std::function<bool()>& deleted, PortLock* lock,
                         DWORD* error) {
  *error = ERROR_SUCCESS;
  HostFile fd = kNoHostFile;
  if (DWORD opened = OpenPortLockFile(port, &fd)) {
    *error = opened;
    return PortTurn::kFailed;
  }
  DWORD taken = TakePort(fd, false);
  if (taken == ERROR_SUCCESS) {
    lock->fd = fd;
    return PortTurn::kTaken;
  }
  if (taken != ERROR_LOCK_VIOLATION) {
    CloseHostFile(&fd);
    *error = taken;
    return PortTurn::kFailed;
  }
  auto wait = std::make_shared<KernelWait>();
  wait->fd = fd;
  try {
    Thread(WaitInKernel, wait).detach();
  } catch (const std::system_error&) {
    CloseHostFile(&fd);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return PortTurn::kFailed;
  }
  auto& table = Jobs();
  std::unique_lock<Mutex> guard(table.lock);
  auto over = [&] { return wait->done || !EngineAccepting() || deleted(); };
  while (!over()) table.changed.wait_for(guard, std::chrono::milliseconds(kPortTurnRecheckMs));
  if (!wait->done) {
    wait->abandoned = true;
    return EngineAccepting() ? PortTurn::kDeleted : PortTurn::kStopped;
  }
  if (wait->error != ERROR_SUCCESS) {
    CloseHostFile(&fd);
    *error = wait->error;
    return PortTurn::kFailed;
  }
  lock->fd = fd;
  return PortTurn::kTaken;
}

void ReleasePortLock(PortLock* lock) {
  CloseHostFile(&lock->fd);  // closing the file drops its locks
}

}  // namespace hcy::spooler
