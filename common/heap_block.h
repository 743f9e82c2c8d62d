// Zero-filled blocks of the process's global heap: every record and variable-size buffer of
// the monitor lives in one, and the owner that the record's documentation names frees it.
#pragma once

#include "platform/platform.h"

// A fixed global-heap block of `bytes` bytes, every byte 0. Null when the heap refuses; the
// heap's error is then the thread's last error.
void* AllocZeroed(SIZE_T bytes);

// Releases a block from AllocZeroed or DuplicateString. A null block counts as freed (TRUE);
// FALSE when the heap refuses the release.
BOOL FreeBlock(void* block);

// A new block holding `text` with its terminator. Null for a null `text` or when the
// allocation fails.
LPWSTR DuplicateString(LPCWSTR text);
