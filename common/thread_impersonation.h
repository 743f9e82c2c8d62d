// Setting a thread's impersonation aside for work that must be done as the process's own
// account (the spooler's), and taking it up again.
#pragma once

#include "platform/platform.h"

// Ends the calling thread's impersonation and returns its impersonation token, for
// ResumeImpersonation. Null when the thread impersonates nobody, or when the token cannot
// be opened or the impersonation not ended (the thread then goes on as it was).
HANDLE SuspendImpersonation(void);

// Makes the thread impersonate `token` again and closes it; TRUE at once for a null token.
// FALSE when the thread could not take it up again: it then runs as the process's own
// account, and the caller must not go on as if it acted for the impersonated user. The
// last error is that of the failed call.
BOOL ResumeImpersonation(HANDLE token);
