// Listing the monitor's ports to the spooler as PORT_INFO_1W or PORT_INFO_2W records.
//
// Buffer layout: the records stand one after another from the buffer's start, in list
// order; their strings are packed downwards from the buffer's end, each with its
// terminator: per port first its name, then (level 2) the monitor name and the
// description below it. At the exact size the records and the strings meet without a gap.
#pragma once

#include "monitor/monitor_operations.h"
#include "monitor/monitor_types.h"

// Bytes `port` needs at `level`: the record plus each of its strings with its terminator.
// 0 for a level other than 1 and 2, and at level 2 when the resource texts cannot be
// loaded for want of memory (the allocator's error is then the last error).
DWORD PortInfoSize(DWORD level, const PortEntry* port);

// Fills the record at `record` for `port` and packs its strings below `stringEnd`.
// Returns the new end of the string area, or null: ERROR_INVALID_LEVEL for a level other
// than 1 and 2, or the allocator's error.
LPBYTE FillPortInfo(const PortEntry* port, DWORD level, LPBYTE record, LPBYTE stringEnd);

// Copies each of `count` strings (at most 260 characters each; an entry may be null)
// below `stringEnd`, in order, and stores its address at byte offset `offsets[i]` of
// `record`. A null string stores a null address and takes no room. The caller has made
// room for all of them. Returns the new end, or null with ERROR_INVALID_PARAMETER for a
// longer string.
LPBYTE PackStrings(const LPCWSTR* strings, DWORD count, LPBYTE record, const DWORD* offsets,
                   LPBYTE stringEnd);
