// The process's heaps: global heap blocks and local blocks that callers release with
// LocalFree (security descriptors, argument arrays).
#pragma once

#include "win_types.h"

extern "C" {

typedef HANDLE HLOCAL;

// ---- Global heap --------------------------------------------------------------------------
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
// GMEM_FIXED blocks only: the result is the block's address. Failure: null with
// ERROR_NOT_ENOUGH_MEMORY. GMEM_MOVEABLE is refused with ERROR_INVALID_PARAMETER.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the block itself back, with ERROR_INVALID_HANDLE, when it is no block
// of this heap.
HGLOBAL WINAPI GlobalFree(HGLOBAL block);
SIZE_T WINAPI GlobalSize(HGLOBAL block);

// ---- Local heap ---------------------------------------------------------------------------
HLOCAL WINAPI LocalFree(HLOCAL block);

}  // extern "C"
