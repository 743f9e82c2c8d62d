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

// ---- The records' folder -------------------------------------------------------------------
// C:\Windows\System32\spool\JOBS, beside the spool folder, holds the jobs' records
// (job_records.h). Every account reads it; only the account that owns the spool folder
// writes it: that account makes it (or tightens it) to mode 0755, and creates each record
// new, never through a link, with mode 0644. A records' folder or record owned by any other
// account is not read, so a record planted by another account is never a job.
//
// A record's lock is an open-file-description write lock on the whole file, which only an
// account that may write the record can take: a record that some process holds so locked is
// live; one nobody holds belongs to a job that has ended or to an owner that is gone.

// Creates record `name` (the spool folder and the records' folder made when missing),
// opened for reading and writing and holding its lock, under the spool folder's shared lock
// as a spool file is. A descriptor, or -1 with `*error` set.
int CreateRecordFile(const std::string& name, DWORD* error);
// Opens record `name` with `flags` (O_RDONLY or O_RDWR, never through a link), when the
// folder and the record are the spool folder's account's. A descriptor, or -1 with errno set
// (EACCES: this account may not open it so).
int OpenRecordFile(const std::string& name, int flags);
// Removes record `name`; a missing one is no error.
void RemoveRecordFile(const std::string& name);
// The names in the records' folder that end in `suffix`.
std::vector<std::string> ListRecordFolder(const char* suffix);
// Whether some process holds the lock of the record open at `file`.
bool RecordLockHeld(int file);

// Removes a spool file; a missing one is no error.
void RemoveSpoolFile(const std::u16string& path);

// Removes every spool file and job record (and any link in their place) that no process
// holds locked. The records are swept by the spool folder's account only.
void RemoveStaleSpoolFiles();

}  // namespace hcy::spooler
