#include "platform/platform.h"

namespace {
// One value per thread, shared by every module of the process because the layer is one
// shared library: an error the spooler sets is the error the monitor reads.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}  // namespace

extern "C" DWORD WINAPI GetLastError(void) { return t_lastError; }
extern "C" void WINAPI SetLastError(DWORD code) { t_lastError = code; }
