#include "xcv/xcv_handles.h"

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "monitor/monitor_globals.h"
#include "monitor/monitor_operations.h"
#include "monitor/record_handles.h"
#include "xcv/xcv_command_table.h"

namespace {

// Longest object name, in characters, whose record size fits the 32-bit size field.
const size_t kMaxObjectNameChars = (0x7FFFFFFFu - sizeof(XcvEntry)) / sizeof(WCHAR) - 1;

}  // namespace

BOOL WINAPI XcvOpenPort(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess,
                        PHANDLE phXcv) {
  if (phXcv == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phXcv = nullptr;
  MonitorContext* monitor = static_cast<MonitorContext*>(hMonitor);
  if (!IsMonitorHandle(monitor)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A handle names what it was opened on; without a name there is nothing to open.
  DWORD length = 0;
  if (pszObject == nullptr || BoundedLength(pszObject, kMaxObjectNameChars + 1, &length) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  DWORD blockSize = static_cast<DWORD>(sizeof(XcvEntry)) + (length + 1) * static_cast<DWORD>(sizeof(WCHAR));
  XcvEntry* entry = static_cast<XcvEntry*>(AllocZeroed(blockSize));
  if (entry == nullptr) return FALSE;
  entry->name = reinterpret_cast<LPWSTR>(entry + 1);
  BoundedCopy(entry->name, length + 1, pszObject);
  entry->signature = XCV_ENTRY_SIGNATURE;
  entry->size = blockSize;
  entry->next = nullptr;
  entry->grantedAccess = GrantedAccess;
  entry->monitor = monitor;

  EnterCriticalSection(&MonitorLock);
  XcvEntry** link = &monitor->xcvEntries;
  while (*link != nullptr) link = &(*link)->next;
  *link = entry;
  LeaveCriticalSection(&MonitorLock);

  *phXcv = entry;
  return TRUE;
}

DWORD WINAPI XcvDataPort(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                         PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded) {
  XcvEntry* entry = static_cast<XcvEntry*>(hXcv);
  if (entry == nullptr) return ERROR_INVALID_HANDLE;
  // Each command checks its own access and sizes.
  XcvCommandFunction command = FindXcvCommand(pszDataName);
  if (command == nullptr) return ERROR_INVALID_PARAMETER;
  return command(pInputData, cbInputData, pOutputData, cbOutputData, pcbOutputNeeded, entry);
}

BOOL WINAPI XcvClosePort(HANDLE hXcv) {
  XcvEntry* entry = static_cast<XcvEntry*>(hXcv);
  if (entry == nullptr) return TRUE;
  MonitorContext* monitor = entry->monitor;
  EnterCriticalSection(&MonitorLock);
  // Found by identity; a record that is not on the list is left alone.
  for (XcvEntry** link = &monitor->xcvEntries; *link != nullptr; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      FreeBlock(entry);
      break;
    }
  }
  LeaveCriticalSection(&MonitorLock);
  return TRUE;
}

void FreeXcvEntries(MonitorContext* monitor) {
  XcvEntry* entry = monitor->xcvEntries;
  monitor->xcvEntries = nullptr;
  while (entry != nullptr) {
    XcvEntry* next = entry->next;
    FreeBlock(entry);
    entry = next;
  }
}
