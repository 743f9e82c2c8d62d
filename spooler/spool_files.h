// Spool files: a job's data, copied in when it is submitted and read by the engine.
//
// They are the spooler's alone: the folder is made (or tightened) to mode 0700 and owned by
// the spooler's account, each file is created new (never through a link) with mode 0600.
// The process that spools a file holds an exclusive flock on it until the job ends, so a
// file nobody holds a lock on belongs to a spooler that is gone; RemoveStaleSpoolFiles,
// run at every start, removes those. A shared flock on the folder, held while a file is
// created and locked, keeps the sweep from taking a file in that instant.
//
// On Windows the folder is given to its owner alone (PlatformRestrictToOwner) instead of a
// mode, a file is created new (CREATE_NEW, which never opens what is already there, link or
// not) and inherits the folder's protection, and its lock is an exclusive LockFileEx range
// beyond any data the file holds, which the system drops when the holding process ends,
// killed or not. The sweep first takes the lock itself, so a file being created (whose
// creator takes the lock before anyone can learn its name from a job) is never swept.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/host_file.h"

namespace hcy::spooler {

// The folder `leaf` of the spooler's storage: C:\Windows\System32\spool\<leaf> of the
// machine root on Linux, <host folder>\spool\<leaf> on Windows (SpoolerHostFolder).
hcy::WideString SpoolStorageFolder(const WCHAR* leaf);

// SpoolStorageFolder(u"PRINTERS")\<id>.SPL
hcy::WideString SpoolFilePath(DWORD jobId);

// Writes the spool file at `path` from the open host file `source`, or from `data` when
// `source` is kNoHostFile, creating the spool folder when needed. A file already
// at `path` is never replaced (ERROR_FILE_EXISTS). On success `*lock` receives the
// descriptor that holds the file's lock (close it once the file is removed); on failure
// nothing is left behind. Returns a Win32 error code; `*bytes` receives the size written.
DWORD WriteSpoolFile(const hcy::WideString& path, HostFile source, const BYTE* data, DWORD dataBytes, ULONGLONG* bytes,
                     HostFile* lock);

// Creates the spool file at `path` empty, as WriteSpoolFile does, for data appended later
// through `*file` (which also holds the file's lock). Returns a Win32 error code.
DWORD CreateSpoolFile(const hcy::WideString& path, HostFile* file);
// Appends `size` bytes to a spool file made by CreateSpoolFile. Returns a Win32 error code.
DWORD AppendSpoolFile(HostFile file, const void* data, size_t size);
// Appends everything the open host file `source` holds; `*bytes` grows by what was written.
DWORD AppendSpoolFileFrom(HostFile file, HostFile source, ULONGLONG* bytes);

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
//
// On Windows the folder keeps the protection it inherits from the host folder, which is the
// account's own (every process of one host runs as the account that owns its folder), and a
// record's lock is an exclusive LockFileEx range beyond its data, as for a spool file; other
// processes open a record sharing read, write and delete, so the owner can remove it while
// they read it.

// Creates record `name` (the spool folder and the records' folder made when missing),
// opened for reading and writing and holding its lock, under the spool folder's shared lock
// as a spool file is. The open file, or kNoHostFile with `*error` set.
HostFile CreateRecordFile(const std::string& name, DWORD* error);
// Opens record `name` for reading, or for reading and writing, never through a link, when
// the folder and the record are the spool folder's account's. The open file, or kNoHostFile
// with the reason set (errno on Linux, EACCES when this account may not open it so; the last
// error on Windows).
HostFile OpenRecordFile(const std::string& name, bool writable);
// Removes record `name`; a missing one is no error.
void RemoveRecordFile(const std::string& name);
// The names in the records' folder that end in `suffix`.
std::vector<std::string> ListRecordFolder(const char* suffix);
// Whether some process holds the lock of the record open at `file`.
bool RecordLockHeld(HostFile file);

// Removes a spool file; a missing one is no error.
void RemoveSpoolFile(const hcy::WideString& path);

// Removes every spool file and job record (and any link in their place) that no process
// holds locked. The records are swept by the spool folder's account only.
void RemoveStaleSpoolFiles();

}  // namespace hcy::spooler
