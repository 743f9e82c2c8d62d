// Checks that an open file may be trusted by the monitor, which runs as the spooler's
// account in folders that every printing user can write to.
//
// Both checks look at the object behind the handle, not at its name, so nothing can be
// swapped in between the check and the use. Any call that fails makes the file untrusted.
//
// The trusted owners are the same for both files: this process's account, LocalSystem and
// Administrators. Windows makes a file that a service or an elevated administrator creates
// belong to Administrators rather than to the creating account, so the spooler's own log
// and an administrator's settings file may carry any of the three; an ordinary user can
// give a file none of them.
#pragma once

#include "platform/platform.h"

// Copies the user SID of this process's own token (not of a thread's impersonation token)
// into `sid`, which holds `sidCapacity` bytes. FALSE when the token cannot be read or its
// SID does not fit.
BOOL ReadProcessUser(BYTE* sid, DWORD sidCapacity);

// What a check found; FILE_TRUSTED or the first reason the file is refused.
typedef enum FileTrust {
  FILE_TRUSTED = 0,
  FILE_TRUST_UNREADABLE = 1,     // its information or security could not be read
  FILE_TRUST_REPARSE_POINT = 2,  // a symbolic link or junction
  FILE_TRUST_HARD_LINKED = 3,    // it has more than one name
  FILE_TRUST_OWNER = 4,          // owned by none of the trusted owners
  FILE_TRUST_WRITERS = 5,        // an account other than those may write it, or its DACL is
                                 // missing or holds an entry of a kind not known here
} FileTrust;

// The log file: no reparse point, exactly one name (no hard link to another file), and a
// trusted owner.
FileTrust CheckLogFile(HANDLE file);

// The settings file: no reparse point, a trusted owner, and every access-allowed entry of
// its DACL that grants a write right names a trusted owner. A missing (null) DACL lets
// everyone write and is untrusted, as is any DACL entry of a kind this check does not know.
FileTrust CheckSettingsFile(HANDLE file);

// A short English text naming the reason, for a log line ("owner", "hard link", ...).
LPCWSTR FileTrustReason(FileTrust trust);

// CheckLogFile(file) == FILE_TRUSTED: the monitor may append to `file`.
BOOL IsTrustedLogFile(HANDLE file);

// CheckSettingsFile(file) == FILE_TRUSTED: the monitor may take `file`'s contents as its
// own configuration.
BOOL IsTrustedSettingsFile(HANDLE file);
