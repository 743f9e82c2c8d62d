// The three names through which the monitor and the UI program meet for one job: the
// job's pipe and its Ready and Cancel mutexes. Each is a fixed base, a hyphen and a
// 17-digit local-time stamp YYYYMMDDhhmmssfff.
#pragma once

#include "platform/platform.h"

// Characters of a rendezvous name buffer, terminator included. The longest name is 40
// characters, so a name always fits.
#define RENDEZVOUS_NAME_CAPACITY 256

#define JOB_PIPE_BASE HCY_TEXT("\\\\.\\pipe\\WJXMonUI")
#define READY_MUTEX_BASE HCY_TEXT("Global\\WJXMonUI_Ready")
#define CANCEL_MUTEX_BASE HCY_TEXT("Global\\WJXMonUI_Cancel")

// Writes "<pipe base>-<stamp>" into `name` (RENDEZVOUS_NAME_CAPACITY characters). FALSE,
// with nothing written, for a null `name`. Leaves the last error as it was.
BOOL CreatePipeName(LPWSTR name);

// Writes "<base>-<stamp>" into `name` (RENDEZVOUS_NAME_CAPACITY characters). FALSE, with
// nothing written, when either pointer is null. Leaves the last error as it was.
BOOL CreateUIMutexName(LPCWSTR base, LPWSTR name);
