#include "monitor/port_enum.h"

#include <stddef.h>
#include <string.h>

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "monitor/infrared.h"
#include "monitor/monitor_globals.h"
#include "monitor/record_handles.h"

namespace {

const UINT kMonitorNameResource = 507;
const UINT kDescriptionResource = 500;
// Resource texts are loaded with a limit of MAX_PATH characters, terminator included,
// into blocks one character larger.
const DWORD kResourceTextChars = MAX_PATH + 1;
// Every packed string is a port name or a resource text, so none is longer than this.
const DWORD kPackedStringMaxChars = MAX_PATH;
const DWORD kPortTypeWriteRead = PORT_TYPE_WRITE | PORT_TYPE_READ;

DWORD WideBytes(DWORD characters) { return characters * static_cast<DWORD>(sizeof(WCHAR)); }

DWORD RecordSize(DWORD level) {
  if (level == 1) return static_cast<DWORD>(sizeof(PORT_INFO_1W));
  if (level == 2) return static_cast<DWORD>(sizeof(PORT_INFO_2W));
  return 0;
}

// The length of a string that PackStrings accepts, or FALSE when it is longer.
BOOL PackedLength(LPCWSTR text, DWORD* length) {
  return BoundedLength(text, kPackedStringMaxChars + 1, length) == 0;
}

// A new block with string resource `id` of this library; the empty string when the
// resource is missing. Null (allocator's error) without memory.
LPWSTR LoadResourceText(UINT id) {
  LPWSTR text = static_cast<LPWSTR>(AllocZeroed(WideBytes(kResourceTextChars)));
  if (text != nullptr) LoadStringW(gModuleHandle, id, text, static_cast<int>(kResourceTextChars - 1));
  return text;
}

// Loads the level-2 texts into new blocks; FALSE (allocator's error, nothing held) when
// either cannot be allocated.
BOOL LoadLevel2Texts(LPWSTR* monitorName, LPWSTR* description) {
  *monitorName = LoadResourceText(kMonitorNameResource);
  if (*monitorName == nullptr) return FALSE;
  *description = LoadResourceText(kDescriptionResource);
  if (*description == nullptr) {
    FreeBlock(*monitorName);
    *monitorName = nullptr;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

DWORD PortInfoSize(DWORD level, const PortEntry* port) {
  DWORD nameLength = 0;
  PackedLength(port->name, &nameLength);
  if (level == 1) return RecordSize(1) + WideBytes(nameLength + 1);
  if (level != 2) return 0;

  LPWSTR monitorName = nullptr;
  LPWSTR description = nullptr;
  if (!LoadLevel2Texts(&monitorName, &description)) return 0;
  DWORD monitorNameLength = 0;
  DWORD descriptionLength = 0;
  PackedLength(monitorName, &monitorNameLength);
  PackedLength(description, &descriptionLength);
  FreeBlock(monitorName);
  FreeBlock(description);
  return RecordSize(2) + WideBytes(nameLength + monitorNameLength + descriptionLength + 3);
}

LPBYTE PackStrings(const LPCWSTR* strings, DWORD count, LPBYTE record, const DWORD* offsets,
                   LPBYTE stringEnd) {
  for (DWORD i = 0; i < count; ++i) {
    LPWSTR placed = nullptr;
    if (strings[i] != nullptr) {
      DWORD length = 0;
      if (!PackedLength(strings[i], &length)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      stringEnd -= WideBytes(length + 1);
      // An odd buffer size leaves the strings at odd addresses, so the text and its
      // terminator are copied byte-wise; no character is cut, as the room is exact.
      memcpy(stringEnd, strings[i], WideBytes(length + 1));
      placed = reinterpret_cast<LPWSTR>(stringEnd);
    }
    // The caller's buffer need not keep pointer alignment for the record fields.
    memcpy(record + offsets[i], &placed, sizeof(placed));
  }
  return stringEnd;
}

LPBYTE FillPortInfo(const PortEntry* port, DWORD level, LPBYTE record, LPBYTE stringEnd) {
  if (level == 1) {
    const LPCWSTR strings[] = {port->name};
    const DWORD offsets[] = {static_cast<DWORD>(offsetof(PORT_INFO_1W, pName))};
    return PackStrings(strings, 1, record, offsets, stringEnd);
  }
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }

  LPWSTR monitorName = nullptr;
  LPWSTR description = nullptr;
  if (!LoadLevel2Texts(&monitorName, &description)) return nullptr;
  // Stored byte-wise: the record need not be aligned for its fields.
  const DWORD reserved = 0;
  memcpy(record + offsetof(PORT_INFO_2W, fPortType), &kPortTypeWriteRead, sizeof kPortTypeWriteRead);
  memcpy(record + offsetof(PORT_INFO_2W, Reserved), &reserved, sizeof reserved);
  const LPCWSTR strings[] = {port->name, monitorName, description};
  const DWORD offsets[] = {static_cast<DWORD>(offsetof(PORT_INFO_2W, pPortName)),
                           static_cast<DWORD>(offsetof(PORT_INFO_2W, pMonitorName)),
                           static_cast<DWORD>(offsetof(PORT_INFO_2W, pDescription))};
  LPBYTE end = PackStrings(strings, 3, record, offsets, stringEnd);
  FreeBlock(monitorName);
  FreeBlock(description);
  return end;
}

BOOL WINAPI EnumPorts(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned) {
  (void)pName;  // the monitor lists the ports of the spooler that loaded it
  MonitorContext* monitor = static_cast<MonitorContext*>(hMonitor);
  if (!IsMonitorHandle(monitor)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (pcbNeeded == nullptr || pcReturned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  DWORD error = ERROR_SUCCESS;
  // Held from the infrared probe to the last record, so the list cannot change between
  // sizing and filling.
  EnterCriticalSection(&MonitorLock);
  EnsureInfraredPort(monitor);

  DWORD needed = 0;
  for (PortEntry* port = monitor->ports; port != nullptr; port = port->next) {
    DWORD size = PortInfoSize(Level, port);
    if (size == 0 && RecordSize(Level) != 0) {  // the resource texts could not be loaded
      error = GetLastError();
      break;
    }
    needed += size;
  }

  // A missing buffer holds nothing, whatever size the caller claims for it.
  DWORD available = pPorts != nullptr ? cbBuf : 0;
  if (error == ERROR_SUCCESS) {
    *pcbNeeded = needed;
    if (needed > available) {
      error = ERROR_INSUFFICIENT_BUFFER;
    } else {
      *pcReturned = 0;
      LPBYTE stringEnd = pPorts + available;
      LPBYTE record = pPorts;
      for (PortEntry* port = monitor->ports; port != nullptr; port = port->next) {
        stringEnd = FillPortInfo(port, Level, record, stringEnd);
        if (stringEnd == nullptr) {
          error = GetLastError();
          break;
        }
        record += RecordSize(Level);
        ++*pcReturned;
      }
    }
  }
  LeaveCriticalSection(&MonitorLock);

  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
