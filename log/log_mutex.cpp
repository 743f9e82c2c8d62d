#include "log/log_mutex.h"

namespace {

// The mutex, once made; guarded by the log lock like every use of it.
HANDLE gLogMutex = nullptr;
// Whether making it was tried: a name that cannot be had now is not asked for again at
// every line.
BOOL gLogMutexTried = FALSE;

// Whether the calling thread impersonates somebody.
BOOL ThreadImpersonates() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return FALSE;
  CloseHandle(token);
  return TRUE;
}

}  // namespace

BOOL TakeLogMutex(void) {
  if (!gLogMutexTried) {
    // Made as a printing user, the mutex could shut the spooler's other processes out of
    // it; a thread still acting for one leaves the making to a later line.
    if (ThreadImpersonates()) return FALSE;
    gLogMutexTried = TRUE;
    gLogMutex = CreateMutexW(nullptr, FALSE, LOG_MUTEX_NAME);
  }
  if (gLogMutex == nullptr) return FALSE;
  DWORD waited = WaitForSingleObject(gLogMutex, LOG_MUTEX_WAIT_MILLISECONDS);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void GiveBackLogMutex(void) {
  if (gLogMutex != nullptr) ReleaseMutex(gLogMutex);
}

void CloseLogMutex(void) {
  if (gLogMutex != nullptr) CloseHandle(gLogMutex);
  gLogMutex = nullptr;
  gLogMutexTried = FALSE;
}
