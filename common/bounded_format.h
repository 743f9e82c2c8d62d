// Bounded printf-style formatting into wide and narrow buffers.
//
// The format language is the one of common/format_engine.h; in a wide format `%s` and `%ws`
// take wide strings. Results: S_OK when the whole text and its terminator fit;
// STRSAFE_E_INSUFFICIENT_BUFFER when the text was longer than capacity - 1 characters, or
// the format held a conversion the engine does not know (the destination then holds the
// text's first characters, terminated, with a terminator at index capacity - 1);
// STRSAFE_E_INVALID_PARAMETER for a capacity outside 1 ... BOUNDED_MAX_CAPACITY or a null
// destination or format, with nothing written.
#pragma once

#include <stdarg.h>

#include "common/bounded_string.h"
#include "platform/platform.h"

HRESULT BoundedFormat(LPWSTR destination, size_t capacity, LPCWSTR format, ...);
HRESULT BoundedFormatV(LPWSTR destination, size_t capacity, LPCWSTR format, va_list args);

// The capacity in bytes; capacityBytes / 2 characters are used.
HRESULT BoundedFormatBytes(LPWSTR destination, size_t capacityBytes, LPCWSTR format, ...);
HRESULT BoundedFormatBytesV(LPWSTR destination, size_t capacityBytes, LPCWSTR format, va_list args);

// Narrow destination and format; the capacity counts bytes.
HRESULT BoundedFormatNarrow(LPSTR destination, size_t capacity, LPCSTR format, ...);
HRESULT BoundedFormatNarrowV(LPSTR destination, size_t capacity, LPCSTR format, va_list args);
