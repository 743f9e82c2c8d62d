// GetJobW at level 1: a JOB_INFO_1W with its strings packed behind it in the caller's
// buffer, in the order of the record's members.
#include <string.h>

#include <mutex>
#include <optional>
#include <string>

#include "spooler/jobs.h"
#include "spooler/printers.h"

namespace hcy::spooler {
namespace {

constexpr DWORD kDefaultPriority = 1;

struct GetJobFailure {
  std::mutex lock;
  DWORD calls = 0;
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
  std::lock_guard<std::mutex> guard(failure.lock);
  ++failure.calls;
  if (failure.countdown > 0 && --failure.countdown == 0) {
    failure.failing = failure.andEveryLater;
    return failure.error;
  }
  return failure.failing ? failure.error : ERROR_SUCCESS;
}

// The job's strings as the record carries them; an absent one is a null pointer.
struct JobStrings {
  std::optional<std::u16string> printer, machine, user, document, datatype, status;

  size_t Bytes() const {
    size_t total = 0;
    for (const auto* text : {&printer, &machine, &user, &document, &datatype, &status}) {
      if (*text) total += ((*text)->size() + 1) * sizeof(WCHAR);
    }
    return total;
  }
};

// Jobs come from this machine, so no machine name is given; a status text exists only
// for states the status bits cannot express, and there are none here.
JobStrings StringsOf(const Job& job) {
  JobStrings strings;
  strings.printer = job.printer;
  strings.user = job.userName;
  strings.document = job.document;
  strings.datatype = u"RAW";
  return strings;
}

// 1 for the first job of its printer still to end, and so on.
DWORD PositionLocked(const Job& job) {
  DWORD position = 1;
  for (const auto& [id, other] : Jobs().jobs) {
    if (id < job.id && !other->ended && lstrcmpiW(other->printer.c_str(), job.printer.c_str()) == 0) {
      ++position;
    }
  }
  return position;
}

LPWSTR Place(const std::optional<std::u16string>& text, BYTE** cursor) {
  if (!text) return nullptr;
  size_t bytes = (text->size() + 1) * sizeof(WCHAR);
  memcpy(*cursor, text->c_str(), bytes);
  LPWSTR placed = reinterpret_cast<LPWSTR>(*cursor);
  *cursor += bytes;
  return placed;
}

}  // namespace
}  // namespace hcy::spooler

using namespace hcy::spooler;

// An ended job has been deleted and is unknown here, as every job id that never existed.
extern "C" BOOL WINAPI GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD bufferSize,
                               LPDWORD needed) {
  if (DWORD injected = InjectedError()) {
    SetLastError(injected);
    return FALSE;
  }
  PrinterHandleInfo handle;
  if (!LookUpPrinterHandle(printer, &handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (level != 1) {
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
  auto& table = Jobs();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = FindJobLocked(jobId);
  if (!found || found->ended || !HandleReachesPrinter(handle, found->printer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  JobStrings strings = StringsOf(*found);
  size_t size = sizeof(JOB_INFO_1W) + strings.Bytes();
  *needed = static_cast<DWORD>(size);
  if (!job || bufferSize < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  JOB_INFO_1W info{};
  BYTE* cursor = job + sizeof info;
  info.JobId = found->id;
  info.pPrinterName = Place(strings.printer, &cursor);
  info.pMachineName = Place(strings.machine, &cursor);
  info.pUserName = Place(strings.user, &cursor);
  info.pDocument = Place(strings.document, &cursor);
  info.pDatatype = Place(strings.datatype, &cursor);
  info.pStatus = Place(strings.status, &cursor);
  info.Status = found->status;
  info.Priority = kDefaultPriority;
  info.Position = PositionLocked(*found);
  info.TotalPages = found->totalPages;
  info.PagesPrinted = found->pagesPrinted;
  info.Submitted = found->submitted;
  memcpy(job, &info, sizeof info);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" void SpoolerTestFailGetJob(DWORD error, DWORD nth, BOOL andEveryLater) {
  auto& failure = Failure();
  std::lock_guard<std::mutex> guard(failure.lock);
  failure.countdown = nth;
  failure.andEveryLater = andEveryLater != FALSE;
  failure.failing = false;
  failure.error = error;
}

extern "C" DWORD SpoolerTestGetJobCalls(void) {
  auto& failure = Failure();
  std::lock_guard<std::mutex> guard(failure.lock);
  return failure.calls;
}
