// The printer registry: HKLM\SYSTEM\CurrentControlSet\Control\Print\Printers\<name> and its
// values.
#include "spooler/printers.h"

#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/jobs.h"
#include "spooler/spooler.h"

namespace hcy::spooler {
namespace {

// Registry key names run to 255 characters, so this leaves room for the terminating null.
constexpr DWORD kMaxKeyNameChars = 256;

// The name is pasted in as it stands, and a backslash in it would address a deeper key. Each
// caller therefore passes the name through CheckPrinterName first.
hcy::WideString PrinterKeyPath(LPCWSTR printer) {
  hcy::WideString path = SPOOLER_PRINTERS_KEY;
  path += HCY_TEXT('\\');
  path += printer;
  return path;
}

// Asks for the size first, then for the data. An absent value comes back as ERROR_FILE_NOT_FOUND,
// which ReadOptionalText relies on, and *text is assigned only on success.
LONG ReadText(HKEY key, LPCWSTR name, hcy::WideString* text) {
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  // A stored REG_SZ need not end in a null, so one zeroed character is added beyond the data: with
  // two-byte characters, 10 bytes give 5 + 1 = 6 elements, and an odd 11 bytes still fit in them.
  // The assign below then stops at the first null.
  std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, HCY_TEXT('\0'));
  result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  if (result != ERROR_SUCCESS) return result;
  text->assign(buffer.data());
  return ERROR_SUCCESS;
}

// A REG_DWORD value; `fallback` when it is absent.
LONG ReadNumber(HKEY key, LPCWSTR name, DWORD fallback, DWORD* number) {
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD bytes = sizeof value;
  // `bytes` goes in as the capacity, so a longer value fails with ERROR_MORE_DATA instead of
  // overrunning `value`; a shorter one is caught by the size check below.
  LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
  if (result == ERROR_FILE_NOT_FOUND) {
    *number = fallback;
    return ERROR_SUCCESS;
  }
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_DWORD || bytes != sizeof value) return ERROR_INVALID_DATA;
  *number = value;
  return ERROR_SUCCESS;
}

// A REG_SZ value that a printer key may lack: `*text` keeps its default then.
LONG ReadOptionalText(HKEY key, LPCWSTR name, hcy::WideString* text) {
  LONG result = ReadText(key, name, text);
  return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

LONG WriteText(HKEY key, LPCWSTR name, const hcy::WideString& text) {
  // The size counts the terminating null, as REG_SZ data should: "RAW" is stored as 4 characters.
  DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

LONG WriteNumber(HKEY key, LPCWSTR name, DWORD number) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

// Stops at the first failed write and returns its error, leaving the values already written for
// CreatePrinter to clean up. The value names must stay the same as those ReadPrinter asks for.
LONG WriteRecord(HKEY key, const PrinterRecord& record) {
  LONG result = WriteText(key, HCY_TEXT("Port"), record.port);
  if (result == ERROR_SUCCESS) result = WriteText(key, HCY_TEXT("Printer Driver"), record.driver);
  if (result == ERROR_SUCCESS) result = WriteText(key, HCY_TEXT("Print Processor"), record.printProcessor);
  if (result == ERROR_SUCCESS) result = WriteText(key, HCY_TEXT("Datatype"), record.datatype);
  if (result == ERROR_SUCCESS) result = WriteText(key, HCY_TEXT("Description"), record.comment);
  if (result == ERROR_SUCCESS) result = WriteText(key, HCY_TEXT("Location"), record.location);
  if (result == ERROR_SUCCESS) result = WriteNumber(key, HCY_TEXT("Attributes"), record.attributes);
  if (result == ERROR_SUCCESS) result = WriteNumber(key, HCY_TEXT("Status"), record.status);
  return result;
}

}  // namespace

LONG CheckPrinterName(LPCWSTR printer) {
  if (!printer || !*printer) return ERROR_INVALID_PRINTER_NAME;
  DWORD length = 0;
  for (LPCWSTR c = printer; *c; ++c, ++length) {
    if (*c == HCY_TEXT('\\') || *c == HCY_TEXT(',')) return ERROR_INVALID_PRINTER_NAME;
  }
  // The length excludes the terminating null, so a name of exactly SPOOLER_MAX_PRINTER_NAME
  // characters passes.
  return length > SPOOLER_MAX_PRINTER_NAME ? ERROR_INVALID_PRINTER_NAME : ERROR_SUCCESS;
}

LONG ListPrinterNames(std::vector<hcy::WideString>* names) {
  HKEY printers = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_PRINTERS_KEY, 0, KEY_READ, &printers);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS) return result;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kMaxKeyNameChars];
    // Must be reset for each key: the call takes the capacity here and replaces it with the length
    // of the name found, without its null.
    DWORD chars = kMaxKeyNameChars;
    result = RegEnumKeyExW(printers, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) break;
    names->emplace_back(name, chars);
  }
  RegCloseKey(printers);
  // Running out of keys is the normal end. After another error the names found so far stay in
  // *names, so they count only when the result is ERROR_SUCCESS.
  return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
}

LONG ReadPrinter(LPCWSTR printer, PrinterRecord* record) {
  if (CheckPrinterName(printer) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer).c_str(), 0, KEY_READ, &key);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
  if (result != ERROR_SUCCESS) return result;
  // Filled apart from *record, so a failed read leaves the caller's record as it was. The member
  // defaults of PrinterRecord stand in for optional texts the key lacks.
  PrinterRecord read;
  read.name = printer;
  // The port is the one value a printer must have; without it the whole read fails.
  result = ReadText(key, HCY_TEXT("Port"), &read.port);
  if (result == ERROR_SUCCESS) result = ReadOptionalText(key, HCY_TEXT("Printer Driver"), &read.driver);
  if (result == ERROR_SUCCESS) result = ReadOptionalText(key, HCY_TEXT("Print Processor"), &read.printProcessor);
  if (result == ERROR_SUCCESS) result = ReadOptionalText(key, HCY_TEXT("Datatype"), &read.datatype);
  if (result == ERROR_SUCCESS) result = ReadOptionalText(key, HCY_TEXT("Description"), &read.comment);
  if (result == ERROR_SUCCESS) result = ReadOptionalText(key, HCY_TEXT("Location"), &read.location);
  if (result == ERROR_SUCCESS)
    result = ReadNumber(key, HCY_TEXT("Attributes"), PRINTER_ATTRIBUTE_LOCAL, &read.attributes);
  if (result == ERROR_SUCCESS) result = ReadNumber(key, HCY_TEXT("Status"), 0, &read.status);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return result;
  // The key's own spelling: the name was found without regard to case.
  std::vector<hcy::WideString> names;
  // If the listing fails, the read still succeeds and the name stays as the caller spelled it.
  // Otherwise asking for "laser" when the key is "Laser" yields "Laser".
  if (ListPrinterNames(&names) == ERROR_SUCCESS) {
    for (const auto& name : names) {
      if (lstrcmpiW(name.c_str(), printer) == 0) read.name = name;
    }
  }
  *record = std::move(read);
  return ERROR_SUCCESS;
}

LONG CreatePrinter(const PrinterRecord& record) {
  if (LONG refused = CheckPrinterName(record.name.c_str())) return refused;
  const hcy::WideString path = PrinterKeyPath(record.name.c_str());
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG result =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, &disposition);
  if (result != ERROR_SUCCESS) return result;
  // The registry creates a key atomically, so of two processes adding the same printer
  // exactly one sees a new key.
  if (disposition != REG_CREATED_NEW_KEY) {
    // The key belongs to an existing printer, so it is closed before anything is written and that
    // printer keeps its values.
    RegCloseKey(key);
    return static_cast<LONG>(kErrorPrinterAlreadyExists);
  }
  result = WriteRecord(key, record);
  RegCloseKey(key);
  // Only a key created by this call gets here, so the removal can't hit a printer that existed
  // before. Its own result is dropped so that the caller sees why the write failed.
  if (result != ERROR_SUCCESS) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  return result;
}

// Opens the key without creating it, so a printer removed in the meantime doesn't come back as a
// key holding only a status. The whole value is replaced: a caller that adds one bit must pass the
// old bits too, as DeletePrinterNamed does.
LONG WritePrinterStatus(const hcy::WideString& printer, DWORD status) {
  if (CheckPrinterName(printer.c_str()) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer.c_str()).c_str(), 0, KEY_SET_VALUE, &key);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
  if (result != ERROR_SUCCESS) return result;
  result = WriteNumber(key, HCY_TEXT("Status"), status);
  RegCloseKey(key);
  return result;
}

LONG RemovePrinterKey(const hcy::WideString& printer) {
  if (CheckPrinterName(printer.c_str()) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
  LONG result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer.c_str()).c_str());
  // DeletePrinterNamed counts on this code to tell a printer that is already gone from a failed
  // removal.
  return result == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PRINTER_NAME : result;
}

bool PortHasPrinter(const hcy::WideString& port) {
  HKEY printers = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_PRINTERS_KEY, 0, KEY_READ, &printers) != ERROR_SUCCESS) return false;
  bool used = false;
  for (DWORD index = 0; !used; ++index) {
    WCHAR name[kMaxKeyNameChars];
    DWORD chars = kMaxKeyNameChars;
    if (RegEnumKeyExW(printers, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // A printer marked for deletion keeps its port only for the jobs it still has.
    PrinterRecord record;
    // A key that can't be read, for instance because it was deleted since it was enumerated,
    // doesn't count as using the port. The first match ends the loop through `used`.
    used = ReadPrinter(name, &record) == ERROR_SUCCESS && !(record.status & PRINTER_STATUS_PENDING_DELETION) &&
           lstrcmpiW(record.port.c_str(), port.c_str()) == 0;
  }
  RegCloseKey(printers);
  return used;
}

// Reads just the port, without the key listing ReadPrinter does for the spelling. The status isn't
// looked at, so a printer pending deletion still answers and OpenPrinterW can open it.
LONG ReadPrinterPort(LPCWSTR printer, hcy::WideString* port) {
  if (CheckPrinterName(printer) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterKeyPath(printer).c_str(), 0, KEY_READ, &key);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
  if (result != ERROR_SUCCESS) return result;
  result = ReadText(key, HCY_TEXT("Port"), port);
  RegCloseKey(key);
  return result;
}

}  // namespace hcy::spooler
