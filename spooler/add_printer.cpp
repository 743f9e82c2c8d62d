// AddPrinterW and DeletePrinter.
#include <string>

#include "spooler/caller_rights.h"
#include "spooler/host_folder.h"
#include "spooler/host_threads.h"
#include "spooler/jobs.h"
#include "spooler/local_ports.h"
#include "spooler/port_handles.h"
#include "spooler/printers.h"
#include "spooler/server_names.h"
#include "spooler/spooler.h"
#include "spooler/spooler_state.h"
#include "spooler/xcv_lookup.h"

namespace hcy::spooler {
namespace {

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool Empty(LPCWSTR text) { return !text || !*text; }

// The one driver, print processor and data type there are; an absent data type means raw.
DWORD CheckRawPrinting(const PRINTER_INFO_2W& info) {
  if (lstrcmpiW(info.pDriverName, SPOOLER_RAW_DRIVER) != 0) return ERROR_UNKNOWN_PRINTER_DRIVER;
  if (lstrcmpiW(info.pPrintProcessor, SPOOLER_PRINT_PROCESSOR) != 0) return ERROR_UNKNOWN_PRINTPROCESSOR;
  if (!Empty(info.pDatatype) && lstrcmpiW(info.pDatatype, SPOOLER_RAW_DATATYPE) != 0) return ERROR_INVALID_DATATYPE;
  return ERROR_SUCCESS;
}

// Whether a held monitor or the spooler's own local ports list `port`. Call with the
// spooler's lock held.
bool PortKnown(LPCWSTR port) { return IsLocalPort(port) || FindPortMonitor(port) != nullptr; }

PrinterRecord RecordOf(const PRINTER_INFO_2W& info) {
  PrinterRecord record;
  record.name = info.pPrinterName;
  record.port = info.pPortName;
  record.driver = SPOOLER_RAW_DRIVER;
  record.printProcessor = SPOOLER_PRINT_PROCESSOR;
  record.datatype = SPOOLER_RAW_DATATYPE;
  if (info.pComment) record.comment = info.pComment;
  if (info.pLocation) record.location = info.pLocation;
  record.attributes = info.Attributes | PRINTER_ATTRIBUTE_LOCAL;
  return record;
}

}  // namespace
}  // namespace hcy::spooler

using namespace hcy::spooler;

extern "C" HANDLE WINAPI AddPrinterW(LPWSTR server, DWORD level, LPBYTE printer) {
  if (!hcy::spooler::HostRegistryReady()) return nullptr;
  if (level != 2) return FailHandle(ERROR_INVALID_LEVEL);
  if (!printer) return FailHandle(ERROR_INVALID_PARAMETER);
  if (!IsThisServer(server)) return FailHandle(ERROR_INVALID_NAME);
  const auto& info = *reinterpret_cast<const PRINTER_INFO_2W*>(printer);
  if (!info.pPrinterName || !info.pPortName || !info.pDriverName || !info.pPrintProcessor) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  if (!CallerIsAdministrator()) return FailHandle(ERROR_ACCESS_DENIED);
  if (CheckPrinterName(info.pPrinterName) != ERROR_SUCCESS) return FailHandle(ERROR_INVALID_PRINTER_NAME);
  if (DWORD refused = CheckRawPrinting(info)) return FailHandle(refused);

  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return FailHandle(kErrorServiceNotActive);
  if (!PortKnown(info.pPortName)) return FailHandle(ERROR_UNKNOWN_PORT);
  PrinterRecord record = RecordOf(info);
  LONG result = ERROR_SUCCESS;
  {
    AsSpooler self;
    result = CreatePrinter(record);
    // While the host runs, the port's monitor opens the port unless it is open already; a
    // failed open is left to the port's next job.
    if (result == ERROR_SUCCESS) OpenPortForPrinter(record.port);
  }
  if (result != ERROR_SUCCESS) return FailHandle(static_cast<DWORD>(result));
  PrinterHandleInfo handle;
  handle.printer = record.name;
  handle.access = PRINTER_ALL_ACCESS;
  HANDLE opened = NewPrinterHandle(std::move(handle));
  SetLastError(ERROR_SUCCESS);
  return opened;
}

extern "C" BOOL WINAPI DeletePrinter(HANDLE printer) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterHandle(printer, &handle) || handle.server) return Fail(ERROR_INVALID_HANDLE);
  if (!(handle.access & (PRINTER_ACCESS_ADMINISTER | DELETE))) return Fail(ERROR_ACCESS_DENIED);
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return Fail(kErrorServiceNotActive);
  LONG result = ERROR_SUCCESS;
  {
    AsSpooler self;
    result = DeletePrinterNamed(handle.printer);
  }
  if (result == ERROR_INVALID_PRINTER_NAME) return Fail(ERROR_PRINTER_DELETED);
  if (result != ERROR_SUCCESS) return Fail(static_cast<DWORD>(result));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
