// RevertToPrinterSelf and ImpersonatePrinterClient, which a monitor calls around work it
// must do as the spooler itself, and a test hook that runs a call on a thread of its own.
#include <atomic>
#include <system_error>

#include "spooler/host_threads.h"
#include "spooler/spooler.h"

namespace {

// What RevertToPrinterSelf hands back when the thread impersonated nobody. Callers treat
// a null result as failure, so the untouched thread still gets a token they can hand to
// ImpersonatePrinterClient; that call leaves the thread impersonating nobody. The value is
// an address of this library, which no platform handle can equal.
const char kNobodyMarker = 0;

HANDLE NobodyToken() { return const_cast<char*>(&kNobodyMarker); }

// Set by SpoolerTestRevertAnswersNullForNobody.
std::atomic<bool> gNullForNobody{false};

}  // namespace

// The thread's impersonation token, opened with the rights ImpersonatePrinterClient needs
// to take it up again; the thread then runs as the spooler. Null with the last error when
// the token cannot be opened or the thread cannot revert.
extern "C" HANDLE WINAPI RevertToPrinterSelf(void) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN || gNullForNobody) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return NobodyToken();
  }
  if (!RevertToSelf()) {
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
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (token == NobodyToken()) return RevertToSelf();
  BOOL impersonated = ImpersonateLoggedOnUser(token);
  DWORD error = GetLastError();
  CloseHandle(token);
  SetLastError(impersonated ? ERROR_SUCCESS : error);
  return impersonated;
}

extern "C" void SpoolerTestRevertAnswersNullForNobody(BOOL answersNull) { gNullForNobody = answersNull != FALSE; }

extern "C" BOOL SpoolerTestRunOnThread(void (*fn)(void*), void* context, HANDLE token) {
  if (!fn) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BOOL ran = FALSE;
  DWORD error = ERROR_SUCCESS;
  auto body = [&] {
    if (token && !ImpersonateLoggedOnUser(token)) {
      error = GetLastError();
      return;
    }
    fn(context);
    ran = TRUE;
    RevertToSelf();
  };
  try {
    hcy::spooler::Thread thread(body);
    thread.join();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (!ran) SetLastError(error);
  return ran;
}
