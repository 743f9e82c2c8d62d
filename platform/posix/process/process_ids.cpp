// Identifiers of the calling process and thread. Thread identifiers are the kernel's, so
// they are unique across the machine while the thread lives, as on Windows.
#include <unistd.h>

#include "platform/platform.h"

extern "C" DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

extern "C" DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(gettid()); }
