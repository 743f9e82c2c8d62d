// GetJobW at levels 1 and 2 (job_info.h), for every job of the machine root.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/job_info.h"
#include "spooler/jobs.h"
#include "spooler/printers.h"

namespace hcy::spooler {
namespace {

// The injected failure. A call looks at the lock only while a failure is armed: every
// relayed buffer's size probe comes here, and without a test's failure it costs one count
// and one load.
struct GetJobFailure {
  std::atomic<DWORD> calls{0};
  std::atomic<bool> armed{false};  // a countdown runs or a failure stays; set under the lock
  hcy::spooler::Mutex lock;
  DWORD countdown = 0;  // calls until the injected failure; 0 = none pending
  bool andEveryLater = false;
  bool failing = false;
  DWORD error = ERROR_SUCCESS;
};

GetJobFailure& Failure() {
  static GetJobFailure* failure = new GetJobFailure();
  return *failure;
}

// Counts the call; returns the injected error when this call is to fail, else 0.
DWORD InjectedError() {
  auto& failure = Failure();
  failure.calls.fetch_add(1, std::memory_order_relaxed);
  if (!failure.armed.load(std::memory_order_acquire)) return ERROR_SUCCESS;
  std::lock_guard<hcy::spooler::Mutex> guard(failure.lock);
  if (failure.countdown > 0 && --failure.countdown == 0) {
    failure.failing = failure.andEveryLater;
    failure.armed.store(failure.failing, std::memory_order_release);
    return failure.error;
  }
  return failure.failing ? failure.error : ERROR_SUCCESS;
}

// 1 for the first live job of its printer on the machine root, and so on.
DWORD MachinePosition(const JobView& view) {
  DWORD position = 1;
  for (const JobView& other : MachineJobs(&view.printer)) {
    if (other.id < view.id) ++position;
  }
  return position;
}

}  // namespace
}  // namespace hcy::spooler

using namespace hcy::spooler;

// An ended job has been deleted and is unknown here, as every job id that never existed.
// A job of this process is answered from its entry, so the size probe a monitor makes
// before each WritePort stays a table look-up; a job of another process from its record.
extern "C" BOOL WINAPI GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD bufferSize, LPDWORD needed) {
  if (DWORD injected = InjectedError()) {
    SetLastError(injected);
    return FALSE;
  }
  std::shared_ptr<const PrinterHandleInfo> handle = FindPrinterHandle(printer);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!JobInfoLevelSupported(level)) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!job && bufferSize != 0) {
    SetLastError(kErrorInvalidUserBuffer);
    return FALSE;
  }
  JobView view;
  bool own = false;
  {
    auto& table = Jobs();
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    // Looked up in place: the job stays in the table while its lock is held.
    auto entry = table.jobs.find(jobId);
    const Job* found = entry == table.jobs.end() ? nullptr : entry->second.get();
    if (found && !found->ended) {
      own = true;
      if (!HandleReachesPrinter(*handle, found->printer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // Read once: another process may change them between the size and the copy.
      std::optional<hcy::WideString> parameters;
      if (level == 2) parameters = LoadParameters(*found->words);
      size_t size = JobInfoBytes(found->printer, found->userName, found->document, parameters, level);
      *needed = static_cast<DWORD>(size);
      if (!job || bufferSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      view = ViewOf(*found);
      view.parameters = std::move(parameters);
    }
  }
  if (!own) {
    if (jobId == 0 || !ReadJobRecord(jobId, &view) || !HandleReachesPrinter(*handle, view.printer)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    size_t size = JobInfoBytes(view, level);
    *needed = static_cast<DWORD>(size);
    if (!job || bufferSize < size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
  }
  WriteJobInfos({&view}, {MachinePosition(view)}, level, job);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" void SpoolerTestFailGetJob(DWORD error, DWORD nth, BOOL andEveryLater) {
  auto& failure = Failure();
  std::lock_guard<hcy::spooler::Mutex> guard(failure.lock);
  failure.countdown = nth;
  failure.andEveryLater = andEveryLater != FALSE;
  failure.failing = false;
  failure.error = error;
  failure.armed.store(nth > 0, std::memory_order_release);
}

extern "C" DWORD SpoolerTestGetJobCalls(void) { return Failure().calls.load(std::memory_order_relaxed); }
