#include "monitor/infrared.h"

#include "monitor/monitor_globals.h"
#include "monitor/port_list.h"

namespace {

const WCHAR kInfraredPortName[] = HCY_TEXT("IR");
const WORD kSocketsVersion11 = 0x0101;

}  // namespace

void EnsureInfraredPort(MonitorContext* monitor) {
  EnterCriticalSection(&MonitorLock);
  BOOL present = FALSE;
  for (PortEntry* port = monitor->ports; port != nullptr && !present; port = port->next) {
    present = _wcsicmp(port->name, kInfraredPortName) == 0;
  }
  if (!present && IrdaAvailable()) CreatePortEntry(monitor, kInfraredPortName);
  LeaveCriticalSection(&MonitorLock);
}

BOOL IrdaAvailable(void) {
  WSADATA data;
  if (WSAStartup(kSocketsVersion11, &data) != 0) return FALSE;
  SOCKET probe = socket(AF_IRDA, SOCK_STREAM, 0);
  BOOL available = probe != INVALID_SOCKET;
  if (available) closesocket(probe);
  WSACleanup();
  return available;
}
