// Process attach and detach of the monitor library.
#include "log/log_writer.h"
#include "monitor/monitor_globals.h"

namespace {

// Spin count 0 with the flag that pre-allocates the lock's wait event, so entering the
// lock later cannot fail for want of memory.
const DWORD kMonitorLockSpinCount = 0x80000000u;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    gModuleHandle = module;
    gMonitorLockReady = InitializeCriticalSectionAndSpinCount(&MonitorLock, kMonitorLockSpinCount);
    LogInitialize();
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    LogRelease();
    if (gMonitorLockReady) {
      DeleteCriticalSection(&MonitorLock);
      gMonitorLockReady = FALSE;
    }
  }
  // The load never fails here: without the lock, InitializePrintMonitor2 refuses to start
  // the monitor instead.
  return TRUE;
}
