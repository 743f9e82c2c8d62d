#include "monitor/port_list.h"

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "common/open_handle.h"
#include "monitor/monitor_globals.h"

namespace {

// Releases what a record still holds at shutdown: the owned text blocks and every open
// handle, the printer of a job still in progress included.
void ReleasePortResources(PortEntry* port) {
  if (IsOpenHandle(port->hPrinter)) ClosePrinter(port->hPrinter);
  port->hPrinter = nullptr;
  FreeBlock(port->printerName);
  port->printerName = nullptr;
  FreeBlock(port->deviceTarget);
  port->deviceTarget = nullptr;
  FreeBlock(port->aliasTarget);
  port->aliasTarget = nullptr;
  if (IsOpenHandle(port->hDevice)) CloseHandle(port->hDevice);
  port->hDevice = INVALID_HANDLE_VALUE;
  if (IsOpenHandle(port->hPipe)) CloseHandle(port->hPipe);
  port->hPipe = INVALID_HANDLE_VALUE;
  if (port->nQv3MutexReady) CloseHandle(port->nQv3MutexReady);
  port->nQv3MutexReady = nullptr;
  if (port->nQv3MutexCancel) CloseHandle(port->nQv3MutexCancel);
  port->nQv3MutexCancel = nullptr;
}

}  // namespace

PortEntry* CreatePortEntry(MonitorContext* monitor, LPCWSTR name) {
  DWORD length = 0;
  // A name of PORT_NAME_MAX_CHARS characters has its terminator within the examined range.
  if (name == nullptr || BoundedLength(name, PORT_NAME_MAX_CHARS + 1, &length) != 0) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  DWORD blockSize = static_cast<DWORD>(sizeof(PortEntry)) + (length + 1) * static_cast<DWORD>(sizeof(WCHAR));
  PortEntry* port = static_cast<PortEntry*>(AllocZeroed(blockSize));
  if (port == nullptr) return nullptr;

  port->name = reinterpret_cast<LPWSTR>(port + 1);
  BoundedCopy(port->name, length + 1, name);
  port->signature = PORT_ENTRY_SIGNATURE;
  port->size = blockSize;
  port->next = nullptr;
  port->monitor = monitor;
  port->hDevice = INVALID_HANDLE_VALUE;
  port->hPipe = INVALID_HANDLE_VALUE;

  EnterCriticalSection(&MonitorLock);
  if (monitor->ports == nullptr) {
    monitor->ports = port;
  } else {
    PortEntry* last = monitor->ports;
    while (last->next != nullptr) last = last->next;
    last->next = port;
  }
  LeaveCriticalSection(&MonitorLock);
  return port;
}

PortEntry* FindPortEntry(PortEntry* first, LPCWSTR name) {
  if (name == nullptr) return nullptr;
  for (PortEntry* port = first; port != nullptr; port = port->next) {
    if (lstrcmpiW(port->name, name) == 0) return port;
  }
  return nullptr;
}

BOOL DeletePortEntryByName(MonitorContext* monitor, LPCWSTR name) {
  if (name == nullptr) return FALSE;
  PortEntry** link = &monitor->ports;
  while (*link != nullptr) {
    PortEntry* port = *link;
    if (lstrcmpiW(port->name, name) == 0) {
      *link = port->next;
      FreeBlock(port);
      return TRUE;
    }
    link = &port->next;
  }
  return FALSE;
}

void FreePortList(MonitorContext* monitor) {
  PortEntry* port = monitor->ports;
  monitor->ports = nullptr;
  while (port != nullptr) {
    PortEntry* next = port->next;
    ReleasePortResources(port);
    FreeBlock(port);
    port = next;
  }
}
