// The files of named kernel objects that live in the machine's object namespace (mutexes,
// sections): one host file per object under one folder, mode 0600, owned by the account that
// created the object. What a file holds is up to its kind (NamedObjectKind); how it comes to
// have its name, who holds it and when it goes is the same for every kind:
//
// A new file is complete before it gets its name, so nobody ever opens a half-made object; of
// two creators racing for a name the loser opens the winner's object. Every open handle holds
// a shared flock on the file. The handle that closes while no other handle anywhere holds one
// removes the file, so a name that nobody holds names nothing. A file that nobody holds (its
// last holder ended without closing) is removed by the next process that finds it, with the
// same effect.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/platform.h"

namespace hcy {

// One handle's hold on a named object's file.
struct NamedObjectFile {
  int fd = -1;           // holds the shared flock (for an unnamed object: its memory, or none)
  std::string path;      // the host path the file was opened by; empty when unnamed
  bool created = false;  // a new object (else an existing one was opened)
};

// What one kind of object keeps in its file. `context` is the caller's, passed through.
struct NamedObjectKind {
  // The start of the hidden name that a new file has, until it is named, on file systems
  // without O_TMPFILE files. Begins with '.', which no object's file name does.
  const char* newFilePrefix;
  // Whether a file of another account is refused with ERROR_ACCESS_DENIED also where the
  // caller could open it (root). Without it only the file's mode keeps other accounts out.
  bool ownerOnly;
  // Checks that the existing file open on `fd` (a regular file, `info` its status, held
  // shared and still named) holds an object of this kind and name, and takes from it what
  // the handle needs. 0 or a Win32 error (ERROR_INVALID_HANDLE: it holds something else);
  // on an error the descriptor is closed afterwards.
  DWORD (*attach)(int fd, const struct stat& info, void* context);
  // Fills the new file open on `fd` (mode 0600, not named yet, nobody else has it) with the
  // object as its creator's handle starts out. 0 or a Win32 error.
  DWORD (*fill)(int fd, void* context);
  // Undoes a successful `fill` when the file could not be named; the descriptor is closed
  // afterwards. Null when there is nothing to undo.
  void (*discard)(void* context);
};

// Opens the object whose file is `fileName` in `folder`, or with `create` makes one when
// there is none. 0 or a Win32 error: ERROR_FILE_NOT_FOUND (no such object and not `create`),
// ERROR_ACCESS_DENIED (another account's file), ERROR_INVALID_HANDLE (the name holds
// something that is no object of that kind and name), ERROR_PATH_NOT_FOUND (empty `folder`:
// no machine root), ERROR_BUSY (the file under the name kept changing).
DWORD NamedObjectFileOpen(const std::string& folder, const std::string& fileName, bool create,
                          const NamedObjectKind& kind, void* context, NamedObjectFile* file);

// Ends a handle's hold: removes a named file when no other handle holds it, then closes the
// descriptor. Does nothing for a hold without a descriptor.
void NamedObjectFileRelease(NamedObjectFile* file);

}  // namespace hcy
