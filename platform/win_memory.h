// Memory shared between processes of the machine root: sections backed by the paging file
// (named or not), their views, and the interlocked operations that keep a value in them
// consistent for every process that maps it.
#pragma once

#include "win_types.h"

extern "C" {

// ---- Sections and views -----------------------------------------------------------------
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

#define SECTION_QUERY 0x0001u
#define SECTION_MAP_WRITE 0x0002u
#define SECTION_MAP_READ 0x0004u
#define SECTION_MAP_EXECUTE 0x0008u
#define SECTION_EXTEND_SIZE 0x0010u
#define SECTION_ALL_ACCESS 0x000F001Fu

#define FILE_MAP_COPY SECTION_QUERY
#define FILE_MAP_WRITE SECTION_MAP_WRITE
#define FILE_MAP_READ SECTION_MAP_READ
#define FILE_MAP_ALL_ACCESS SECTION_ALL_ACCESS

#define ERROR_INVALID_ADDRESS 487L
#define ERROR_MAPPED_ALIGNMENT 1132L

// A section of `maximumSizeHigh:maximumSizeLow` bytes backed by the paging file (`file` must
// be INVALID_HANDLE_VALUE: file-backed sections answer ERROR_CALL_NOT_IMPLEMENTED), zero-filled
// when new. `protection` is PAGE_READONLY or PAGE_READWRITE (else ERROR_INVALID_PARAMETER); a
// size of 0 is ERROR_INVALID_PARAMETER. An existing name opens that section, whatever size and
// protection it has, and sets ERROR_ALREADY_EXISTS; a new one sets the last error to 0. A name
// that another kind of object holds (a mutex) fails with ERROR_INVALID_HANDLE; a section of
// another account is not opened (ERROR_ACCESS_DENIED), so nobody else can change the memory
// under its users. Names may begin with "Global\" or "Local\", as for mutexes. The security
// attributes' descriptor is not applied: a named section is open to its creator's account
// alone. The name lives while a handle to it is open anywhere; views keep the memory alive,
// not the name.
HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCWSTR name);
// ERROR_FILE_NOT_FOUND when no handle to that name is open anywhere.
HANDLE WINAPI OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// A view of `bytes` bytes (0: to the end of the section) from the byte offset
// `offsetHigh:offsetLow`, a multiple of 65536 (else ERROR_MAPPED_ALIGNMENT). FILE_MAP_WRITE
// and FILE_MAP_ALL_ACCESS give a view to read and write, FILE_MAP_READ one to read, and
// FILE_MAP_COPY a private copy of the section's pages. A view beyond the section's end, or one
// the handle's rights or the section's protection do not allow, fails with
// ERROR_ACCESS_DENIED. Views of one section, in any process, share its memory; a view stays
// valid after every handle closed. The address is page-aligned.
LPVOID WINAPI MapViewOfFile(HANDLE section, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// `base` must be an address MapViewOfFile returned and not yet unmapped; otherwise FALSE
// with ERROR_INVALID_ADDRESS.
BOOL WINAPI UnmapViewOfFile(LPCVOID base);

// ---- Interlocked operations ---------------------------------------------------------------
// Atomic for every thread of every process that maps the value, also in a 32-bit process,
// with a full barrier. The destination is aligned to its size. Each returns the value the
// destination held before; it then holds `exchange` when that was `comparand`.
LONGLONG WINAPI InterlockedCompareExchange64(LONGLONG volatile* destination, LONGLONG exchange, LONGLONG comparand);
PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand);

}  // extern "C"
