// The machine-wide lock of a port: every spooler host that shares the machine root takes
// it around a job's run on the port, so a port serves one job at a time across all of
// them, as one spooler serves it one job at a time.
//
// The lock is an open-file-description lock on a file of the port's own in the folder
// C:\Windows\System32\spool\PORTS (beside the spool folder, where only the machine root's
// owner can make entries; unlike objects/, which every account may write). The folder is
// made (or tightened) to mode 0700 and must be owned by the spooler's account; the file is
// opened without following a link, must be a regular file of that account, and is named by
// an encoding of the case-folded port name, so names that compare equal share one file and
// no name reaches outside the folder. The kernel drops the lock when its holder dies, so a
// host that crashed never blocks the port.
//
// On Windows the folder is <host folder>\spool\PORTS, given to its owner alone, and the
// locks are LockFileEx ranges of the port's file, which the system drops when the handle is
// closed or its process ends; the name is the upper-cased port name with every unit but
// A-Z and 0-9 written as %XXXX.
//
// Waiters take turns: a waiter holds a turnstile (a second lock on the same file) while it
// waits for the port, so a host that lets the port go cannot take it straight back while
// another host waits.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/host_file.h"

namespace hcy::spooler {

// The host file name of `port`'s lock: the same for names that differ in case alone.
std::string PortLockFileName(const hcy::WideString& port);

// A job's hold on its port; kNoHostFile when it holds nothing.
struct PortLock {
  HostFile fd = kNoHostFile;
};

enum class PortTurn {
  kTaken,    // the job holds the port until ReleasePortLock
  kStopped,  // the engine stopped while the job waited
  kDeleted,  // the job was deleted while it waited
  kFailed,   // the lock could not be reached (the error says why)
};

// Waits, without a time limit, until the job has `port` to itself among every host on the
// machine root, or the engine stops, or `deleted()` (called under the job table's lock)
// says the job is deleted. A change of a job in the table or the stop wakes the wait, and
// it looks again at least every kPortTurnRecheckMs (another process may delete the job).
constexpr unsigned kPortTurnRecheckMs = 100;
PortTurn WaitForPortTurn(const hcy::WideString& port, const std::function<bool()>& deleted, PortLock* lock,
                         DWORD* error);

// Lets the port go. Nothing happens for a lock that holds nothing.
void ReleasePortLock(PortLock* lock);

}  // namespace hcy::spooler
