#include "common/thread_impersonation.h"

HANDLE SuspendImpersonation(void) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token)) return nullptr;
  if (!SetThreadToken(nullptr, nullptr)) {
    CloseHandle(token);
    return nullptr;
  }
  return token;
}

BOOL ResumeImpersonation(HANDLE token) {
  if (token == nullptr) return TRUE;
  BOOL resumed = SetThreadToken(nullptr, token);
  DWORD error = GetLastError();
  CloseHandle(token);
  if (!resumed) SetLastError(error);
  return resumed;
}
