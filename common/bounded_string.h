// Bounded wide-string copy, append, length and join.
//
// Every operation writes only inside the capacity it is given and, when that capacity is
// valid, leaves a terminated string. A capacity counts characters (UTF-16 code units) with
// the terminator included, except where a name ends in `Bytes`. None of them allocates or
// keeps state, so any thread may call them at any time.
#pragma once

#include <stdarg.h>

#include "platform/platform.h"

// The text did not fit: the first capacity - 1 characters were stored, then the terminator.
#ifndef STRSAFE_E_INSUFFICIENT_BUFFER
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007A)
#endif
// Capacity outside 1 ... BOUNDED_MAX_CAPACITY, a null string, or no terminator within the
// allowed length. The destination was not written.
#ifndef STRSAFE_E_INVALID_PARAMETER
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057)
#endif

// Largest valid capacity in characters.
#define BOUNDED_MAX_CAPACITY ((size_t)0x7FFFFFFF)
// Most characters ever taken from one source string.
#define BOUNDED_MAX_SOURCE_LENGTH ((size_t)0x7FFFFFFE)

// Copies `source` into `destination` (capacity in characters). S_OK when it fit whole,
// STRSAFE_E_INSUFFICIENT_BUFFER when cut, STRSAFE_E_INVALID_PARAMETER when nothing was done.
HRESULT BoundedCopy(LPWSTR destination, size_t capacity, LPCWSTR source);

// As BoundedCopy with the capacity given in bytes; capacityBytes / 2 characters are used.
HRESULT BoundedCopyBytes(LPWSTR destination, size_t capacityBytes, LPCWSTR source);

// Appends `source` behind the terminated text already in `destination`. A destination
// without a terminator within `capacity` characters is refused and left unchanged.
HRESULT BoundedConcat(LPWSTR destination, size_t capacity, LPCWSTR source);

// Counts the characters before the terminator, examining at most `maxChars` of them.
// `length` (optional) receives the count, or 0 on failure.
HRESULT BoundedLength(LPCWSTR text, size_t maxChars, DWORD* length);

// Concatenates the wide strings that follow `capacity`, up to a null pointer, without a
// separator. Returns a Win32 code: ERROR_SUCCESS; ERROR_INVALID_PARAMETER for a null
// destination or a capacity of 0 (nothing written); ERROR_BUFFER_OVERFLOW when the strings
// do not fit (the destination becomes the empty string). A failure also becomes the
// thread's last error; success leaves the last error as it was.
DWORD JoinStrings(LPWSTR destination, size_t capacity, ...);
DWORD JoinStringsV(LPWSTR destination, size_t capacity, va_list strings);
