// The three names through which the monitor and the UI program meet for one job: the
// job's pipe and its Ready and Cancel mutexes. Each is a fixed base, a hyphen and a
// 17-digit local-time stamp YYYYMMDDhhmmssfff.
//
// No stamp is handed out twice on the machine, whichever process builds the name: each
// build takes the local time, or one millisecond after the last stamp of any process when
// the clock has not moved past it. When the machine's stamp section cannot be had, the
// stamps are unique within the process.
#pragma once

#include "platform/platform.h"

// Characters of a rendezvous name buffer, terminator included. The longest name is 40
// characters, so a name always fits.
#define RENDEZVOUS_NAME_CAPACITY 256

#define JOB_PIPE_BASE HCY_TEXT("\\\\.\\pipe\\WJXMonUI")
#define READY_MUTEX_BASE HCY_TEXT("Global\\WJXMonUI_Ready")
#define CANCEL_MUTEX_BASE HCY_TEXT("Global\\WJXMonUI_Cancel")

// The shared memory section that holds the last stamp handed out on the machine, for every
// process that builds names. Its name has no "-<stamp>" part, so it is never taken for a
// rendezvous name.
#define RENDEZVOUS_STAMP_SECTION_NAME HCY_TEXT("Global\\WJXMonUI_LastStamp")

// Writes "<pipe base>-<stamp>" into `name` (RENDEZVOUS_NAME_CAPACITY characters). FALSE,
// with nothing written, for a null `name`. Leaves the last error as it was.
BOOL CreatePipeName(LPWSTR name);

// Writes "<base>-<stamp>" into `name` (RENDEZVOUS_NAME_CAPACITY characters). FALSE, with
// nothing written, when either pointer is null. Leaves the last error as it was.
BOOL CreateUIMutexName(LPCWSTR base, LPWSTR name);
