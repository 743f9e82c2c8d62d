// Whether a handle field of the monitor's records holds an open handle.
#pragma once

#include "platform/platform.h"

// TRUE unless `handle` is null or INVALID_HANDLE_VALUE: a field that has never been filled
// holds the one, a field whose open failed or that was closed the other.
BOOL IsOpenHandle(HANDLE handle);
