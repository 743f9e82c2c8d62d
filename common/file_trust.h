// Checks that an open file may be trusted by the monitor, which runs as the spooler's
// account in folders that every printing user can write to.
//
// Both checks look at the object behind the handle, not at its name, so nothing can be
// swapped in between the check and the use. Any call that fails makes the file untrusted.
#pragma once

#include "platform/platform.h"

// TRUE when the monitor may append to `file`: it is no reparse point (symbolic link or
// junction), it has exactly one name (no hard link to another file), and it is owned by
// the account this process runs as.
BOOL IsTrustedLogFile(HANDLE file);

// TRUE when the monitor may take `file`'s contents as its own configuration: it is no
// reparse point, it is owned by this process's account, LocalSystem or Administrators,
// and every access-allowed entry of its DACL that grants a write right names one of those
// three. A missing (null) DACL lets everyone write and is untrusted, as is any DACL entry of
// a kind this check does not know.
BOOL IsTrustedSettingsFile(HANDLE file);
