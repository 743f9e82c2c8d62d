// Reading the names of the stored ports from the spooler's "Ports" key.
#pragma once

#include "platform/platform.h"

// Reads the value names of "Ports" (opened, and created when missing, under the monitor's
// registry root through the spooler's callbacks) into a new block holding a multi-string:
// each name with its terminator, then one more terminator. Values with an empty name are
// left out, so every name after them is still listed. Returns a Win32 error code; on 0,
// *names is the block (the caller frees it) or stays unwritten when the key has no values
// or the spooler gave no key.
DWORD LoadPortNames(LPWSTR* names);

// TRUE for the names the spooler's network ports use, which the monitor never loads as
// its own: "Ne" in any letter case, an optional hyphen, zero or more decimal digits and a
// closing colon ("Ne00:", "ne-3:", "Ne:").
BOOL IsNePortName(LPCWSTR name);

// TRUE for the names the start-up load takes into the port list: 1 to PORT_NAME_MAX_CHARS
// characters and no network port name (IsNePortName). The load skips every other name,
// and adding a port refuses it, so that every stored port is listed again at the next
// start and can be deleted.
BOOL IsLoadablePortName(LPCWSTR name);
