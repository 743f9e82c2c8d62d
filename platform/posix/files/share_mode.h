// Share modes between every open of a file under the machine root, in this process and in
// others.
//
// Each file that a handle holds open has a lock file <root>/objects/share/<dev>-<ino>. An
// admitted open records itself with shared OFD byte locks on that lock file: one byte for
// each right it uses (read, write, delete) and one for each right its share mode withholds.
// The check of a new open and its recording run under an exclusive flock on the same lock
// file, so two conflicting opens can never both pass. OFD locks belong to the descriptor, so
// they vanish when the handle closes or its process dies: a crashed process never leaves a
// file locked. The data file itself carries no lock, so reading and writing it is never
// blocked.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

#include "platform/platform.h"

namespace hcy {

// A file as the host knows it, independent of the name it was opened by.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The rights an open uses, as FILE_SHARE_* bits: read (FILE_READ_DATA, FILE_EXECUTE), write
// (FILE_WRITE_DATA, FILE_APPEND_DATA) and delete (DELETE). `access` has its generic rights
// expanded. Opens that use none of them (attributes only) neither conflict nor are recorded.
DWORD ShareRightsUsed(DWORD access);

// One admitted open. Empty (lockFd -1) for an open that uses no right.
struct ShareRecord {
  int lockFd = -1;
  std::string lockPath;
};

// Admits an open of `file` that uses `used` (FILE_SHARE_* bits) and lets others share
// `shareMode`, and records it in *record until ShareRelease. Fails with
// ERROR_SHARING_VIOLATION when an open already recorded withholds a right this one uses, or
// uses a right this one withholds; other codes when the lock file cannot be used.
DWORD ShareAcquire(const FileIdentity& file, DWORD used, DWORD shareMode, ShareRecord* record);

// Forgets an admitted open; removes the lock file when no other open remains. Safe on an
// empty record.
void ShareRelease(ShareRecord* record);

// Runs `action` if an open of `file` that uses `used` and shares `shareMode` would be
// admitted, while no other open can be admitted, and returns its result; otherwise returns
// ERROR_SHARING_VIOLATION (or the error that stopped the check). For operations such as
// deleting a file that act once instead of holding the file open.
DWORD ShareCheckedAction(const FileIdentity& file, DWORD used, DWORD shareMode,
                         const std::function<DWORD()>& action);

}  // namespace hcy
