// Spool files: a job's data, copied in when it is submitted and read by the engine.
//
// They are the spooler's alone: the folder is made (or tightened) to mode 0700 and owned by
// the spooler's account, each file is created new (never through a link) with mode 0600.
// The process that spools a file holds an exclusive flock on it until the job ends, so a
// file nobody holds a lock on belongs to a spooler that is gone; RemoveStaleSpoolFiles,
// run at every start, removes those. A shared flock on the folder, held while a file is
// created and locked, keeps the sweep from taking a file in that instant.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace hcy::spooler {

// C:\Windows\System32\spool\PRINTERS\<id>.SPL
std::u16string SpoolFilePath(DWORD jobId);

// Writes the spool file at `path` from the open host file `source` (a descriptor), or
// from `data` when `source` is -1, creating the spool folder when needed. A file already
// at `path` is never replaced (ERROR_FILE_EXISTS). On success `*lock` receives the
// descriptor that holds the file's lock (close it once the file is removed); on failure
// nothing is left behind. Returns a Win32 error code; `*bytes` receives the size written.
DWORD WriteSpoolFile(const std::u16string& path, int source, const BYTE* data, DWORD dataBytes, ULONGLONG* bytes,
                     int* lock);

// Creates the spool file at `path` empty, as WriteSpoolFile does, for data appended later
// through `*file` (which also holds the file's lock). Returns a Win32 error code.
DWORD CreateSpoolFile(const std::u16string& path, int* file);
// Appends `size` bytes to a spool file made by CreateSpoolFile. Returns a Win32 error code.
DWORD AppendSpoolFile(int file, const void* data, size_t size);
// Appends everything the open host file `source` holds; `*bytes` grows by what was written.
DWORD AppendSpoolFileFrom(int file, int source, ULONGLONG* bytes);

// Creates file `name` of the spool folder (made when missing) under the rules of the spool
// files, opened for reading and writing and holding its exclusive lock. A descriptor, or -1
// with `*error` set.
int CreateLockedSpoolFolderFile(const std::string& name, DWORD* error);
// Opens file `name` of the spool folder with `flags` (never through a link). A
// descriptor, or -1 with errno set.
int OpenSpoolFolderFile(const std::string& name, int flags);
// The names in the spool folder that end in `suffix`.
std::vector<std::string> ListSpoolFolder(const char* suffix);

// Removes a spool file; a missing one is no error.
void RemoveSpoolFile(const std::u16string& path);

// Removes every spool file and job record (and any link in their place) that no process
// holds locked.
void RemoveStaleSpoolFiles();

}  // namespace hcy::spooler
