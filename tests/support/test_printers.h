// Adding and deleting printers through the spooler's client API, for tests that need a
// printer rather than test the calls.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy::test {

// Adds printer `name` on `port` with the raw driver (AddPrinterW level 2) and closes the
// handle it gives. 0, or AddPrinterW's last error.
inline DWORD AddTestPrinter(const std::u16string& name, const std::u16string& port) {
  std::u16string printer = name;
  std::u16string portName = port;
  std::u16string driver = SPOOLER_RAW_DRIVER;
  std::u16string processor = SPOOLER_PRINT_PROCESSOR;
  PRINTER_INFO_2W info{};
  info.pPrinterName = printer.data();
  info.pPortName = portName.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = processor.data();
  HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!handle) return GetLastError();
  ClosePrinter(handle);
  return 0;
}

// Deletes printer `name` (OpenPrinterW with PRINTER_ALL_ACCESS, DeletePrinter, ClosePrinter).
// 0, or the last error of the call that failed.
inline DWORD DeleteTestPrinter(const std::u16string& name) {
  std::u16string printer = name;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE handle = nullptr;
  if (!OpenPrinterW(printer.data(), &handle, &defaults)) return GetLastError();
  DWORD error = DeletePrinter(handle) ? 0 : GetLastError();
  ClosePrinter(handle);
  return error;
}

}  // namespace hcy::test
