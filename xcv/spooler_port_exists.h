// Whether a spooler has a port of a given name, on any of its monitors, asked through the
// system spooler library's EnumPortsW.
#pragma once

#include "platform/platform.h"

// TRUE when the spooler on `serverName` (null: the local one) lists a port whose name
// equals `portName` without regard to case. `*error` is 0 unless the system spooler
// library or its EnumPortsW cannot be obtained; the result is then FALSE and `*error` the
// reason. When the enumeration itself cannot be completed the answer is TRUE: a name that
// might be taken counts as taken.
//
// The library, "SPOOLSS.DLL" in the system folder, is loaded by the first test that
// finds it and kept, with its EnumPortsW, until ReleaseSpoolerLibrary. A load that fails
// is tried again by the next test. Threads that fill the cache at once store the same two
// values.
BOOL SpoolerPortExists(LPCWSTR serverName, LPCWSTR portName, DWORD* error);

// Releases the cached library. Only while no other call into the monitor runs (Shutdown).
void ReleaseSpoolerLibrary(void);
