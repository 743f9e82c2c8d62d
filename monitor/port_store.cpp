#include "monitor/port_store.h"

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "monitor/monitor_globals.h"

namespace {

const WCHAR kPortsKey[] = HCY_TEXT("Ports");
const WCHAR kWindowsKey[] = HCY_TEXT("Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows");
const WCHAR kRetryTimeoutValue[] = HCY_TEXT("TransmissionRetryTimeout");
const WCHAR kEmptyText[] = HCY_TEXT("");

// First data sizes asked for: a port value of up to 31 characters, and a time-out of up
// to 4 digits, arrive in one query.
const DWORD kPortValueFirstBytes = 64;
const DWORD kRetryTimeoutFirstBytes = 10;

// Opens (creating it when missing) "Ports" under the monitor's registry root.
LONG OpenPortsKey(REGSAM access, HANDLE* key) {
  const MONITORINIT* init = gMonitorInit;
  *key = nullptr;
  if (init == nullptr || init->pMonitorReg == nullptr) return ERROR_INVALID_HANDLE;
  return init->pMonitorReg->fpCreateKey(init->hckRegistryRoot, kPortsKey, 0, access, nullptr, key,
                                        nullptr, init->hSpooler);
}

void ClosePortsKey(HANDLE key) {
  if (key != nullptr) gMonitorInit->pMonitorReg->fpCloseKey(key, gMonitorInit->hSpooler);
}

// A zero-filled block for `dataBytes` bytes of data plus one spare terminator.
LPWSTR AllocValueBlock(DWORD dataBytes) {
  return static_cast<LPWSTR>(AllocZeroed(static_cast<SIZE_T>(dataBytes) + sizeof(WCHAR)));
}

// Ends the text of a block that was asked for `askedBytes` bytes at its last whole
// character inside that size, whatever the stored data held.
void TerminateValue(LPWSTR block, DWORD askedBytes) {
  DWORD characters = askedBytes / static_cast<DWORD>(sizeof(WCHAR));
  block[characters > 0 ? characters - 1 : 0] = 0;
}

// One query of value `name` of `key`: its type in `type`, up to `*size` bytes of its data
// in `data`, and in `*size` the bytes it holds (also when they did not fit).
typedef LONG (*ValueQuery)(HANDLE key, LPCWSTR name, DWORD* type, PBYTE data, DWORD* size);

// A query through the spooler's registry callbacks, under the monitor's registry root.
LONG QuerySpoolerValue(HANDLE key, LPCWSTR name, DWORD* type, PBYTE data, DWORD* size) {
  return gMonitorInit->pMonitorReg->fpQueryValue(key, name, type, data, size, gMonitorInit->hSpooler);
}

// A query of the machine's own registry.
LONG QuerySystemValue(HANDLE key, LPCWSTR name, DWORD* type, PBYTE data, DWORD* size) {
  return RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, type, data, size);
}

// Reads a REG_SZ value into a new block (see AllocValueBlock) that the caller frees, its
// text ended as TerminateValue ends it. The first query asks for `firstBytes`; a larger
// value gets one more query with the size the first one reported, and no third.
// FALSE, with nothing handed out, when a query fails, memory runs out or the value is of
// another type.
BOOL ReadTextValue(ValueQuery query, HANDLE key, LPCWSTR name, DWORD firstBytes, LPWSTR* text) {
  DWORD asked = firstBytes;
  LPWSTR block = AllocValueBlock(asked);
  LONG error = ERROR_NOT_ENOUGH_MEMORY;
  DWORD type = REG_NONE;
  if (block != nullptr) {
    DWORD size = asked;
    error = query(key, name, &type, reinterpret_cast<PBYTE>(block), &size);
    if (error == ERROR_MORE_DATA) {
      FreeBlock(block);
      asked = size;
      block = AllocValueBlock(asked);
      error = ERROR_NOT_ENOUGH_MEMORY;
      if (block != nullptr) error = query(key, name, &type, reinterpret_cast<PBYTE>(block), &size);
    }
  }
  if (error != ERROR_SUCCESS || type != REG_SZ) {
    FreeBlock(block);
    return FALSE;
  }
  TerminateValue(block, asked);
  *text = block;
  return TRUE;
}

BOOL IsScanSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Reads `text` as the conversion "%lu" does: white space skipped, an optional sign, then
// decimal digits up to the first other character; a minus sign negates modulo 2^32. A
// number beyond 32 bits reads as the largest one. FALSE when no digit follows.
BOOL ScanUnsignedDecimal(LPCWSTR text, DWORD* number) {
  while (IsScanSpace(*text)) ++text;
  BOOL negative = FALSE;
  if (*text == u'+' || *text == u'-') {
    negative = *text == u'-';
    ++text;
  }
  if (*text < u'0' || *text > u'9') return FALSE;
  ULONGLONG value = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    if (value <= MAXDWORD) value = value * 10 + static_cast<ULONGLONG>(*text - u'0');
  }
  DWORD result = value > MAXDWORD ? MAXDWORD : static_cast<DWORD>(value);
  *number = negative ? static_cast<DWORD>(0u - result) : result;
  return TRUE;
}

}  // namespace

BOOL ReadPortValue(LPCWSTR portName, LPWSTR* text) {
  if (text == nullptr) return FALSE;
  HANDLE key = nullptr;
  if (OpenPortsKey(KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return FALSE;
  BOOL read = ReadTextValue(QuerySpoolerValue, key, portName, kPortValueFirstBytes, text);
  ClosePortsKey(key);
  return read;
}

BOOL WritePortValue(LPCWSTR portName) {
  if (portName == nullptr) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // The store belongs to the spooler, not to its client. When the thread cannot leave the
  // impersonation, the write still runs in its current context.
  HANDLE client = RevertToPrinterSelf();
  HANDLE key = nullptr;
  LONG error = OpenPortsKey(KEY_SET_VALUE, &key);
  if (error == ERROR_SUCCESS) {
    error = gMonitorInit->pMonitorReg->fpSetValue(key, portName, REG_SZ,
                                                  reinterpret_cast<const BYTE*>(kEmptyText),
                                                  sizeof(kEmptyText), gMonitorInit->hSpooler);
  }
  ClosePortsKey(key);
  if (client != nullptr) ImpersonatePrinterClient(client);
  if (error != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  return TRUE;
}

void DeletePortValue(LPCWSTR portName) {
  if (portName == nullptr) return;
  HANDLE client = RevertToPrinterSelf();
  HANDLE key = nullptr;
  if (OpenPortsKey(KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    gMonitorInit->pMonitorReg->fpDeleteValue(key, portName, gMonitorInit->hSpooler);
  }
  ClosePortsKey(key);
  if (client != nullptr) ImpersonatePrinterClient(client);
}

void ReadRetryTimeout(DWORD* seconds) {
  if (seconds == nullptr) return;
  *seconds = DEFAULT_RETRY_TIMEOUT_SECONDS;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWindowsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  LPWSTR text = nullptr;
  BOOL read = ReadTextValue(QuerySystemValue, key, kRetryTimeoutValue, kRetryTimeoutFirstBytes, &text);
  RegCloseKey(key);
  if (!read) return;
  DWORD number = 0;
  if (ScanUnsignedDecimal(text, &number)) *seconds = number;
  FreeBlock(text);
}

DWORD WriteRetryTimeout(LPCWSTR text) {
  DWORD length = 0;
  // The value's size must fit its 32-bit byte count.
  if (text == nullptr || BoundedLength(text, 0x7FFFFFFEu / sizeof(WCHAR), &length) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  HANDLE client = RevertToPrinterSelf();
  if (client == nullptr) return GetLastError();
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWindowsKey, 0, KEY_SET_VALUE, &key);
  if (error == ERROR_SUCCESS) {
    error = RegSetValueExW(key, kRetryTimeoutValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           (length + 1) * static_cast<DWORD>(sizeof(WCHAR)));
    RegCloseKey(key);
  }
  ImpersonatePrinterClient(client);
  return static_cast<DWORD>(error);
}
