// OpenPrinterW and ClosePrinter. Printer handles are entries of the spooler's own handle
// table, valid from OpenPrinterW to ClosePrinter. Their values are never reused and never
// point anywhere, so a stale or foreign handle is refused with ERROR_INVALID_HANDLE and
// never mistaken for a newer one or for a platform handle (those lie below 0x80000000).
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "platform/platform_cxx.h"
#include "spooler/caller_rights.h"
#include "spooler/documents.h"
#include "spooler/host_folder.h"
#include "spooler/host_threads.h"
#include "spooler/printers.h"
#include "spooler/spooler.h"
#include "spooler/xcv_lookup.h"

namespace hcy::spooler {
namespace {

// "PR" in the top bytes; a 32-bit build starts at 0xD0520000, which leaves room for more
// than 97 million handles above the platform's.
constexpr uintptr_t kFirstPrinterHandle =
    sizeof(uintptr_t) == 8 ? static_cast<uintptr_t>(0x5052000000000000ull) : uintptr_t{0xD0520000u};
constexpr uintptr_t kPrinterHandleStep = 8;

struct PrinterHandles {
  hcy::spooler::Mutex lock;
  // Each record is shared and never changed once made, so a look-up hands it out without
  // copying it.
  std::map<uintptr_t, std::shared_ptr<const PrinterHandleInfo>> open;
  std::atomic<uint64_t> closes{0};  // handles closed so far; counted under the lock
  uintptr_t next = kFirstPrinterHandle;
  DWORD injectedError = ERROR_SUCCESS;  // every OpenPrinterW fails with it while set
};

PrinterHandles& Handles() {
  static PrinterHandles* handles = new PrinterHandles();
  return *handles;
}

// The calling thread's last handle found. While no handle has been closed since, it is still
// open with the same record, so the handle a monitor asks GetJobW about before each buffer it
// relays is found again without the lock.
struct LastFound {
  uintptr_t value = 0;
  uint64_t closes = 0;  // Handles().closes when it was found
  std::shared_ptr<const PrinterHandleInfo> record;
};
thread_local LastFound t_lastFound;

// Only the raw data type exists here; an empty or absent data type means the default.
bool DatatypeAccepted(const PRINTER_DEFAULTSW* defaults) {
  if (!defaults || !defaults->pDatatype || !*defaults->pDatatype) return true;
  return lstrcmpiW(defaults->pDatatype, HCY_TEXT("RAW")) == 0;
}

// Rights only the administrator is granted: administering a printer or the server, deleting
// a printer, changing its security.
constexpr ACCESS_MASK kAdministratorRights =
    PRINTER_ACCESS_ADMINISTER | SERVER_ACCESS_ADMINISTER | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// The access a handle is granted: what `defaults` asks for, or when it asks for nothing the
// right to print on a printer or to list the server. False when it asks for a right only the
// administrator has and the caller is not the administrator.
bool GrantAccess(const PRINTER_DEFAULTSW* defaults, bool server, ACCESS_MASK* granted) {
  ACCESS_MASK asked = defaults ? defaults->DesiredAccess : 0;
  if (asked == 0) asked = server ? SERVER_ACCESS_ENUMERATE : PRINTER_ACCESS_USE;
  if ((asked & kAdministratorRights) != 0 && !CallerIsAdministrator()) return false;
  *granted = asked;
  return true;
}

}  // namespace

HANDLE NewPrinterHandle(PrinterHandleInfo info) {
  auto& handles = Handles();
  std::lock_guard<hcy::spooler::Mutex> guard(handles.lock);
  uintptr_t value = handles.next;
  handles.next += kPrinterHandleStep;
  handles.open.emplace(value, std::make_shared<const PrinterHandleInfo>(std::move(info)));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<const PrinterHandleInfo> FindPrinterHandle(HANDLE handle) {
  auto& handles = Handles();
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  LastFound& last = t_lastFound;
  if (last.record && last.value == value && last.closes == handles.closes.load(std::memory_order_acquire)) {
    return last.record;
  }
  std::lock_guard<hcy::spooler::Mutex> guard(handles.lock);
  auto found = handles.open.find(value);
  if (found == handles.open.end()) return nullptr;
  last.value = value;
  last.closes = handles.closes.load(std::memory_order_relaxed);
  last.record = found->second;
  return found->second;
}

bool LookUpPrinterHandle(HANDLE handle, PrinterHandleInfo* info) {
  std::shared_ptr<const PrinterHandleInfo> found = FindPrinterHandle(handle);
  if (!found) return false;
  *info = *found;
  return true;
}

bool HandleReachesPrinter(const PrinterHandleInfo& info, const hcy::WideString& jobPrinter) {
  // The exact name is the usual case; the comparison without regard to case decides otherwise.
  return info.server || info.printer == jobPrinter || lstrcmpiW(info.printer.c_str(), jobPrinter.c_str()) == 0;
}

}  // namespace hcy::spooler

using hcy::spooler::Handles;

// A null name opens the server: its handle reaches the jobs of every printer.
extern "C" BOOL WINAPI OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  if (!hcy::spooler::HostRegistryReady()) {
    if (printer) *printer = nullptr;
    return FALSE;
  }
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  {
    auto& handles = Handles();
    std::lock_guard<hcy::spooler::Mutex> guard(handles.lock);
    if (handles.injectedError != ERROR_SUCCESS) {
      SetLastError(handles.injectedError);
      return FALSE;
    }
  }
  // ",XcvMonitor <monitor>" and ",XcvPort <port>" open a configuration handle.
  if (hcy::spooler::IsXcvObjectName(printerName)) return hcy::spooler::OpenXcvHandle(printerName, defaults, printer);
  hcy::spooler::PrinterHandleInfo info;
  if (printerName) {
    hcy::WideString port;
    LONG result = ERROR_SUCCESS;
    {
      hcy::spooler::AsSpooler self;
      result = hcy::spooler::ReadPrinterPort(printerName, &port);
    }
    if (result != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(result));
      return FALSE;
    }
    info.printer = printerName;
  } else {
    info.server = true;
  }
  if (!hcy::spooler::DatatypeAccepted(defaults)) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return FALSE;
  }
  if (!hcy::spooler::GrantAccess(defaults, info.server, &info.access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *printer = hcy::spooler::NewPrinterHandle(std::move(info));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL WINAPI ClosePrinter(HANDLE printer) {
  if (hcy::spooler::IsXcvHandle(printer)) return hcy::spooler::CloseXcvHandle(printer);
  hcy::spooler::EndOpenDocument(printer);
  auto& handles = Handles();
  std::lock_guard<hcy::spooler::Mutex> guard(handles.lock);
  if (handles.open.erase(reinterpret_cast<uintptr_t>(printer)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  handles.closes.fetch_add(1, std::memory_order_release);
  return TRUE;
}

extern "C" void SpoolerTestFailOpenPrinter(DWORD error) {
  auto& handles = Handles();
  std::lock_guard<hcy::spooler::Mutex> guard(handles.lock);
  handles.injectedError = error;
}
