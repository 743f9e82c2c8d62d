// The print spooler's client API as the commands use it: printer and server handles held
// for one command, the two-call size protocol of the listings, and the status words as an
// administrator reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
// The names of the raw-printing pieces (driver, print processor, data type) and of the
// local ports' monitor: the host names them as every Windows has them in the box.
#include "spooler/spooler.h"

namespace hcy::cli {

// A printer or server handle of OpenPrinterW, closed with ClosePrinter when destroyed.
class PrinterHandle {
 public:
  PrinterHandle() = default;
  ~PrinterHandle();
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;

  // Opens printer `name` (UTF-8), or the server when `name` is empty, asking for `access`
  // (0: what the spooler grants by default). False with the last error set.
  bool Open(const std::string& name, ACCESS_MASK access);
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Runs `fetch(buffer, size, &needed, &returned)` with a buffer grown to what the spooler
// says it needs, a few times over when the listing grows in between. True with the
// records at the start of *buffer and their count in *returned; false with the last error
// set (ERROR_INSUFFICIENT_BUFFER when it kept growing).
template <typename Fetch>
bool FetchRecords(Fetch fetch, std::vector<BYTE>* buffer, DWORD* returned) {
  constexpr int kAttempts = 4;
  buffer->clear();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    DWORD needed = 0;
    *returned = 0;
    if (fetch(buffer->empty() ? nullptr : buffer->data(), static_cast<DWORD>(buffer->size()), &needed, returned)) {
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    buffer->assign(needed, 0);
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return false;
}

// Job `jobId`'s JOB_INFO_2W, its strings in *buffer: true with *job set, or with *job
// nullopt once the spooler no longer knows the job (it has ended); false with the last
// error for any other answer.
bool ReadJobRecord(HANDLE printer, DWORD jobId, std::vector<BYTE>* buffer, std::optional<JOB_INFO_2W>* job);

// Adds printer `printer` on port `port` with the raw driver, print processor and data type
// (AddPrinterW level 2) and closes the handle it gives. Returns 0 or the spooler's error.
DWORD AddRawPrinter(const hcy::WideString& printer, const hcy::WideString& port);

// Whether `monitor` names the spooler's own monitor of its local ports; false for null.
bool IsLocalPortMonitor(LPCWSTR monitor);

// `text` as UTF-8; "" for null.
std::string TextOf(LPCWSTR text);

// The job status bits as words ("printing", "paused,error"); "queued" for none.
std::string JobStatusText(DWORD status);
// The printer status bits as words ("pending-deletion"); "ready" for none.
std::string PrinterStatusText(DWORD status);

}  // namespace hcy::cli
