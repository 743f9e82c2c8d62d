// The MONITORREG callbacks the harness hands the monitor, over the process's own
// registry: each callback is the matching registry call on the key it receives, for the
// harness's spooler handle only (any other gives ERROR_INVALID_HANDLE).
#pragma once

#include <windows.h>

#include <winspool.h>
#include <winsplp.h>

// The value the monitor must pass back as the last argument of every callback.
HANDLE HarnessSpoolerHandle();

// The callback table; lives for the whole process.
MONITORREG* HarnessRegistryCallbacks();
