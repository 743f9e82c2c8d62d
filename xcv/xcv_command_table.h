// The table that maps a configuration command's name to the function that carries it out.
#pragma once

#include "xcv/xcv_handles.h"

// A configuration command: the input bytes (may be null) and their size, the output bytes
// and their size, where the output bytes needed are reported, and the handle. Returns a
// Win32 code, 0 for success.
typedef DWORD (*XcvCommandFunction)(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                                    PDWORD needed, XcvEntry* entry);

typedef struct XcvCommand {
  LPCWSTR name;
  XcvCommandFunction function;
} XcvCommand;

// The nine commands in a fixed order, closed by a row whose name is null.
extern const XcvCommand XcvCommandTable[];

// The function of the first row whose name equals `name` exactly (every character, letter
// case included), or null for any other name and for a null name.
XcvCommandFunction FindXcvCommand(LPCWSTR name);
