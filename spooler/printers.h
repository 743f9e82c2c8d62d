// Printers as the registry keeps them, and the printer handles OpenPrinterW hands out.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy::spooler {

// The port of printer `printer`; ERROR_INVALID_PRINTER_NAME when there is no such printer.
LONG ReadPrinterPort(LPCWSTR printer, std::u16string* port);

// Whether some printer has `port` (compared without regard to case) as its port.
bool PortHasPrinter(const std::u16string& port);

// What a printer handle stands for: one printer, or the server (all printers).
struct PrinterHandleInfo {
  bool server = false;
  std::u16string printer;  // empty for the server
};

// FALSE when `handle` is no open printer handle.
bool LookUpPrinterHandle(HANDLE handle, PrinterHandleInfo* info);

// Whether a job on printer `jobPrinter` may be reached through a handle for `info`.
bool HandleReachesPrinter(const PrinterHandleInfo& info, const std::u16string& jobPrinter);

}  // namespace hcy::spooler
