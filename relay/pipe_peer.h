// Who serves a job's pipe. The monitor writes a user's document only into a pipe whose
// server end belongs to that same user, so a pipe planted under the job's name by another
// account never receives a byte.
#pragma once

#include "platform/platform.h"

// TRUE when the owner of `pipe` (a connected client handle), which is the account of the
// process that created the server end, is the user of the calling thread's impersonation
// token: the user who printed the job. FALSE with ERROR_ACCESS_DENIED otherwise, also when
// the thread impersonates nobody or either account cannot be read.
BOOL IsPipeServedByPrintingUser(HANDLE pipe);
