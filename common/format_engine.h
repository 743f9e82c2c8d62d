// The printf engine behind the bounded formatting operations.
//
// It speaks the common printf language on UTF-16 and on narrow formats alike: flags
// (- + space # 0), width and precision (digits or *), length modifiers (hh h l ll j z t L,
// and I, I32, I64 and w as on Windows) and the conversions d i u x X o c C s S p f F e E g G
// and %. Integer widths follow the LLP64 model of the Win32 build: `l` is 32 bits and
// 64-bit values take `ll` or `I64`. In a wide format `%s`, `%ls` and `%ws` take a wide
// string and `%S` or `%hs` a narrow one; in a narrow format `%s` and `%hs` take a narrow
// string and `%S`, `%ls` or `%ws` a wide one. Narrow text is UTF-8; text that crosses
// between the two widths is re-encoded, whole characters at a time, with U+FFFD for
// malformed input. A null string prints "(null)". `%p` prints the pointer as upper-case
// hexadecimal digits, two per byte of a pointer. Literal text is copied unchanged.
#pragma once

#include <stdarg.h>

#include "platform/platform.h"

enum FormatOutcome {
  FORMAT_COMPLETE,        // the whole text was written
  FORMAT_CUT,             // the text was longer than the room; the room is full
  FORMAT_BAD_CONVERSION,  // a conversion the engine does not know, or a format ending inside one
};

// Writes at most `room` characters of the formatted text to `out`, without a terminator, and
// stores in `*written` how many it wrote. On FORMAT_BAD_CONVERSION the text before the faulty
// conversion has been written.
FormatOutcome FormatWideText(WCHAR* out, size_t room, LPCWSTR format, va_list args,
                             size_t* written);
FormatOutcome FormatNarrowText(char* out, size_t room, LPCSTR format, va_list args,
                               size_t* written);
