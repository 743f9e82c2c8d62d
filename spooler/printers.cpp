// The printer registry: HKLM\SYSTEM\CurrentControlSet\Control\Print\Printers\<name>, value
// "Port".
#include "spooler/printers.h"

#include <string.h>

#include <string>
#include <vector>

#include "spooler/jobs.h"
#include "spooler/port_handles.h"
#include "spooler/spooler.h"

namespace hcy::spooler {
namespace {

constexpr DWORD kMaxKeyNameChars = 256;

std::u16string PrinterKeyPath(LPCWSTR printer) {
  std::u16string path = SPOOLER_PRINTERS_KEY;
  path += u'\\';
  path += printer;
  return path;
}

// A printer name is one registry key below Printers. Commas and backslashes are refused as
// the platform refuses them: printer names in OpenPrinterW are split at both (",Job 7",
// "\\server\printer").
LONG CheckPrinterName(LPCWSTR printer) {
  if (!printer || !*printer) return ERROR_INVALID_PARAMETER;
  DWORD length = 0;
  for (LPCWSTR c = printer; *c; ++c, ++length) {
    if (*c == u'\\' || *c == u',') return ERROR_INVALID_PRINTER_NAME;
  }
  return length > SPOOLER_MAX_PRINTER_NAME ? ERROR_INVALID_PRINTER_NAME : ERROR_SUCCESS;
}

LONG ReadText(HKEY key, LPCWSTR name, std::u16string* text) {
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, u'\0');
  result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  if (result != ERROR_SUCCESS) return result;
  text->assign(buffer.data());
  return ERROR_SUCCESS;
}

// Whether `text` and its terminator fit in `chars` characters.
bool Fits(const std::u16string& text, DWORD chars) { return text.size() < chars; }

}  // namespace

bool PortHasPrinter(const std::u16string& port) {
  HKEY printers = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_PRINTERS_KEY, 0, KEY_READ, &printers) != ERROR_SUCCESS) return false;
  bool used = false;
  for (DWORD index = 0; !used; ++index) {
    WCHAR name[kMaxKeyNameChars];
    DWORD chars = kMaxKeyNameChars;
    if (RegEnumKeyExW(printers, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string printerPort;
    used = ReadPrinterPort(name, &printerPort) == ERROR_SUCCESS && lstrcmpiW(printerPort.c_str(), port.c_str()) == 0;
  }
  RegCloseKey(printers);
  return used;
}

LONG ReadPrinterPort(LPCWSTR printer, std::u16string* port) {
  if (CheckPrinterName(printer) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer).c_str(), 0, KEY_READ, &key);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
  if (result != ERROR_SUCCESS) return result;
  result = ReadText(key, u"Port", port);
  RegCloseKey(key);
  return result;
}

}  // namespace hcy::spooler

using hcy::spooler::CheckPrinterName;
using hcy::spooler::PrinterKeyPath;

extern "C" LONG SpoolerAddPrinter(LPCWSTR printer, LPCWSTR port) {
  if (LONG refused = CheckPrinterName(printer)) return refused;
  if (!port || !*port) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, &disposition);
  if (result != ERROR_SUCCESS) return result;
  // The registry creates a key atomically, so of two processes adding the same printer
  // exactly one sees a new key.
  if (disposition != REG_CREATED_NEW_KEY) {
    RegCloseKey(key);
    return static_cast<LONG>(hcy::spooler::kErrorPrinterAlreadyExists);
  }
  DWORD bytes = static_cast<DWORD>((lstrlenW(port) + 1) * sizeof(WCHAR));
  result = RegSetValueExW(key, u"Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), bytes);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer).c_str());
    return result;
  }
  hcy::spooler::OpenPortForPrinter(port);
  return ERROR_SUCCESS;
}

extern "C" LONG SpoolerDeletePrinter(LPCWSTR printer) {
  if (CheckPrinterName(printer) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
  std::u16string port;
  bool portKnown = hcy::spooler::ReadPrinterPort(printer, &port) == ERROR_SUCCESS;
  LONG result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer).c_str());
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
  // The port's handle goes with the last printer on it.
  if (result == ERROR_SUCCESS && portKnown) hcy::spooler::ClosePortHandle(port);
  return result;
}

extern "C" LONG SpoolerEnumPrinters(DWORD index, LPWSTR name, DWORD nameChars, LPWSTR port,
                                    DWORD portChars) {
  if (!name || !port) return ERROR_INVALID_PARAMETER;
  HKEY printers = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_PRINTERS_KEY, 0, KEY_READ, &printers);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_NO_MORE_ITEMS;
  if (result != ERROR_SUCCESS) return result;
  WCHAR found[hcy::spooler::kMaxKeyNameChars];
  DWORD chars = hcy::spooler::kMaxKeyNameChars;
  result = RegEnumKeyExW(printers, index, found, &chars, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(printers);
  if (result != ERROR_SUCCESS) return result;
  std::u16string printer(found, chars);
  std::u16string printerPort;
  result = hcy::spooler::ReadPrinterPort(printer.c_str(), &printerPort);
  if (result != ERROR_SUCCESS) return result;
  if (!hcy::spooler::Fits(printer, nameChars) || !hcy::spooler::Fits(printerPort, portChars)) {
    return ERROR_MORE_DATA;
  }
  memcpy(name, printer.c_str(), (printer.size() + 1) * sizeof(WCHAR));
  memcpy(port, printerPort.c_str(), (printerPort.size() + 1) * sizeof(WCHAR));
  return ERROR_SUCCESS;
}
