// The machine-wide mutex that serialises the log file between processes. The log lock
// serialises the threads of one process; this mutex, held from the open of the day's file
// to its close, does the same for every process on the machine that loads the monitor, so
// that no writer meets another's unshared open and loses its line.
//
// Every function here is called with the log lock held, which also guards the mutex's
// handle. Logging never waits on this mutex for long nor depends on it: a mutex that
// cannot be made or taken in time leaves the line to be written without it, as it would
// be without any other process.
#pragma once

#include "platform/platform.h"

// The mutex's name, in the product's namespace and without the stamp of a rendezvous name.
#define LOG_MUTEX_NAME HCY_TEXT("Global\\WJXMonLog")
// How long a writer waits for another process's line, in milliseconds.
#define LOG_MUTEX_WAIT_MILLISECONDS 1000

// Takes the mutex for one line, making it first at the first line that runs as the
// process's own account (the thread's impersonation suspended, or none), so that it is the
// monitor's and not a printing user's; it is then kept until CloseLogMutex. TRUE when the
// thread holds it, also when its previous holder ended while holding it (that holder's line
// is whole or cut, as any line is at its writer's end); FALSE when it could not be made or
// was not had within LOG_MUTEX_WAIT_MILLISECONDS. Changes the thread's last error.
BOOL TakeLogMutex(void);
// Gives back the mutex that TakeLogMutex returned TRUE for.
void GiveBackLogMutex(void);
// Closes the mutex's handle; the next TakeLogMutex makes it again. Called with the log lock
// at its release.
void CloseLogMutex(void);
