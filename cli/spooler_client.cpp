#include "cli/spooler_client.h"

#include <stdio.h>

#include <iterator>
#include <utility>

#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

std::string BitWords(DWORD bits, const std::pair<DWORD, const char*>* words, size_t count, const char* none) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (!(bits & words[i].first)) continue;
    if (!text.empty()) text += ",";
    text += words[i].second;
    bits &= ~words[i].first;
  }
  // Bits without a word are shown as a number rather than dropped.
  if (bits != 0) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(bits));
    text += (text.empty() ? "" : ",") + std::string(hex);
  }
  return text.empty() ? none : text;
}

}  // namespace

PrinterHandle::~PrinterHandle() {
  if (handle_) ClosePrinter(handle_);
}

bool PrinterHandle::Open(const std::string& name, ACCESS_MASK access) {
  hcy::WideString wide = hcy::Wide(name);
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.empty() ? nullptr : wide.data(), &handle, access ? &defaults : nullptr)) return false;
  if (handle_) ClosePrinter(handle_);
  handle_ = handle;
  return true;
}

bool ReadJobRecord(HANDLE printer, DWORD jobId, std::vector<BYTE>* buffer, std::optional<JOB_INFO_2W>* job) {
  job->reset();
  DWORD count = 0;
  if (FetchRecords(
          [&](LPBYTE record, DWORD size, LPDWORD needed, LPDWORD returned) {
            *returned = 1;
            return GetJobW(printer, jobId, 2, record, size, needed);
          },
          buffer, &count)) {
    *job = *reinterpret_cast<const JOB_INFO_2W*>(buffer->data());
    return true;
  }
  return GetLastError() == ERROR_INVALID_PARAMETER;
}

DWORD AddRawPrinter(const hcy::WideString& printer, const hcy::WideString& port) {
  // PRINTER_INFO_2W takes writable strings; the spooler only reads them.
  hcy::WideString printerName = printer;
  hcy::WideString portName = port;
  hcy::WideString driver = SPOOLER_RAW_DRIVER;
  hcy::WideString processor = SPOOLER_PRINT_PROCESSOR;
  hcy::WideString datatype = SPOOLER_RAW_DATATYPE;
  PRINTER_INFO_2W info = {};
  info.pPrinterName = printerName.data();
  info.pPortName = portName.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = datatype.data();
  HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!handle) return GetLastError();
  ClosePrinter(handle);
  return ERROR_SUCCESS;
}

bool IsLocalPortMonitor(LPCWSTR monitor) {
  if (!monitor) return false;
  hcy::WideView name(monitor);
#if defined(_WIN32)
  // Windows names it "Local Port", Wine's spooler "Local Monitor".
  if (name == L"Local Monitor") return true;
#endif
  return name == SPOOLER_LOCAL_PORT_MONITOR;
}

std::string TextOf(LPCWSTR text) { return text ? hcy::Narrow(text) : std::string(); }

std::string JobStatusText(DWORD status) {
  static const std::pair<DWORD, const char*> kWords[] = {
      {JOB_STATUS_PAUSED, "paused"},
      {JOB_STATUS_ERROR, "error"},
      {JOB_STATUS_DELETING, "deleting"},
      {JOB_STATUS_SPOOLING, "spooling"},
      {JOB_STATUS_PRINTING, "printing"},
      {JOB_STATUS_OFFLINE, "offline"},
      {JOB_STATUS_PAPEROUT, "paper-out"},
      {JOB_STATUS_PRINTED, "printed"},
      {JOB_STATUS_DELETED, "deleted"},
      {JOB_STATUS_BLOCKED_DEVQ, "blocked"},
      {JOB_STATUS_USER_INTERVENTION, "user-intervention"},
      {JOB_STATUS_RESTART, "restarting"},
      {JOB_STATUS_COMPLETE, "complete"},
  };
  return BitWords(status, kWords, std::size(kWords), "queued");
}

std::string PrinterStatusText(DWORD status) {
  static const std::pair<DWORD, const char*> kWords[] = {
      {PRINTER_STATUS_PAUSED, "paused"},
      {PRINTER_STATUS_ERROR, "error"},
      {PRINTER_STATUS_PENDING_DELETION, "pending-deletion"},
      {PRINTER_STATUS_PRINTING, "printing"},
  };
  return BitWords(status, kWords, std::size(kWords), "ready");
}

}  // namespace hcy::cli
