// spoolss.dll for the end-to-end run: the two impersonation calls a port monitor makes
// around work it must do as the spooler itself.
#include <windows.h>

#include <winsplp.h>

namespace {

LONG gReverts = 0;
LONG gImpersonations = 0;

}  // namespace

// The thread's impersonation token, opened with the rights ImpersonatePrinterClient needs
// to take it up again; the thread then runs as the process. Null with the last error when
// the thread impersonates nobody (ERROR_NO_TOKEN) or cannot revert.
extern "C" HANDLE WINAPI RevertToPrinterSelf(void) {
  InterlockedIncrement(&gReverts);
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, &token)) {
    return nullptr;
  }
  if (!SetThreadToken(nullptr, nullptr)) {
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return nullptr;
  }
  return token;
}

// Takes up the impersonation RevertToPrinterSelf ended and closes the token, whether the
// impersonation succeeds or not.
extern "C" BOOL WINAPI ImpersonatePrinterClient(HANDLE token) {
  InterlockedIncrement(&gImpersonations);
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL impersonated = SetThreadToken(nullptr, token);
  DWORD error = GetLastError();
  CloseHandle(token);
  SetLastError(impersonated ? ERROR_SUCCESS : error);
  return impersonated;
}

// Test only: the calls of each since the library was loaded. Its presence also tells the
// harness that this build, not the system's, was loaded.
extern "C" void TestSpoolerImpersonationCalls(DWORD* revertCalls, DWORD* impersonateCalls) {
  *revertCalls = static_cast<DWORD>(InterlockedCompareExchange(&gReverts, 0, 0));
  *impersonateCalls = static_cast<DWORD>(InterlockedCompareExchange(&gImpersonations, 0, 0));
}
