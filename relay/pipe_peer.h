// Who serves a job's pipe. The monitor writes a user's document only into a pipe whose
// server end is a process of that same user, so a pipe planted under the job's name by
// another account never receives a byte.
#pragma once

#include "platform/platform.h"

// TRUE when the process that serves `pipe` (a connected client handle) runs as the user of
// the calling thread's impersonation token: the user who printed the job. The check is of
// the server process's account (its token's user), not of the pipe's owner, which is its
// creator's default owner and may be a group (an elevated administrator's pipes belong to
// Administrators). The server process and its token are read as the process's own account,
// which may read any process, while the printing user may not read an elevated one.
// FALSE with ERROR_ACCESS_DENIED otherwise, also when the thread impersonates nobody or
// either account cannot be read; FALSE with the error of the failed call when the thread
// could not take up its impersonation again (it then runs as the process's own account).
BOOL IsPipeServedByPrintingUser(HANDLE pipe);
