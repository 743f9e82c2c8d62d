#include "monitor/port_names.h"

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "monitor/monitor_globals.h"
#include "monitor/monitor_types.h"

namespace {

const WCHAR kPortsKey[] = HCY_TEXT("Ports");

BOOL IsDecimalDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

}  // namespace

DWORD LoadPortNames(LPWSTR* names) {
  if (names == nullptr) return ERROR_INVALID_PARAMETER;
  const MONITORINIT* init = gMonitorInit;
  const MONITORREG* reg = init->pMonitorReg;

  HANDLE key = nullptr;
  LONG error = reg->fpCreateKey(init->hckRegistryRoot, kPortsKey, 0, KEY_READ, nullptr, &key,
                                nullptr, init->hSpooler);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  if (key == nullptr) return ERROR_SUCCESS;

  DWORD valueCount = 0;
  DWORD longestName = 0;
  error = reg->fpQueryInfoKey(key, nullptr, nullptr, &valueCount, &longestName, nullptr, nullptr,
                              nullptr, init->hSpooler);
  if (error != ERROR_SUCCESS || valueCount == 0) {
    reg->fpCloseKey(key, init->hSpooler);
    return static_cast<DWORD>(error);
  }

  // Room for every name with its terminator, plus the closing terminator. A key whose
  // counts would need a block beyond 2 GB is treated as a failed allocation.
  ULONGLONG room = static_cast<ULONGLONG>(valueCount) * (static_cast<ULONGLONG>(longestName) + 1);
  if (room >= 0x7FFFFFFFu / sizeof(WCHAR)) {
    reg->fpCloseKey(key, init->hSpooler);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  LPWSTR buffer = static_cast<LPWSTR>(AllocZeroed(static_cast<SIZE_T>((room + 1) * sizeof(WCHAR))));
  if (buffer == nullptr) {
    DWORD allocError = GetLastError();
    reg->fpCloseKey(key, init->hSpooler);
    return allocError;
  }

  LPWSTR write = buffer;
  DWORD roomLeft = static_cast<DWORD>(room);
  for (DWORD index = 0;; ++index) {
    DWORD length = roomLeft;
    error = reg->fpEnumValue(key, index, write, &length, nullptr, nullptr, nullptr, init->hSpooler);
    if (error != ERROR_SUCCESS) break;
    if (length >= roomLeft) {  // a name that cannot fit with its terminator
      error = ERROR_MORE_DATA;
      break;
    }
    // An empty name would read as the end of the multi-string and hide every later name;
    // its terminator is overwritten by the next name instead.
    if (length == 0) continue;
    write += length + 1;
    roomLeft -= length + 1;
  }
  reg->fpCloseKey(key, init->hSpooler);

  if (error != ERROR_NO_MORE_ITEMS) {
    FreeBlock(buffer);
    return static_cast<DWORD>(error);
  }
  *write = 0;
  *names = buffer;
  return ERROR_SUCCESS;
}

BOOL IsNePortName(LPCWSTR name) {
  if (name == nullptr) return FALSE;
  if (name[0] != u'N' && name[0] != u'n') return FALSE;
  if (name[1] != u'E' && name[1] != u'e') return FALSE;
  LPCWSTR rest = name + 2;
  if (*rest == u'-') ++rest;
  while (IsDecimalDigit(*rest)) ++rest;
  return rest[0] == u':' && rest[1] == 0;
}

BOOL IsLoadablePortName(LPCWSTR name) {
  DWORD length = 0;
  if (name == nullptr || BoundedLength(name, PORT_NAME_MAX_CHARS + 1, &length) != S_OK) return FALSE;
  return length > 0 && !IsNePortName(name);
}
