// Job start: StartDocPort (declared with the monitor's other operations) decides whether a
// job is relayed, starts the UI program, meets it through its Ready and Cancel mutexes,
// opens its pipe and stores the relay state in the port.
#pragma once

#include "platform/platform.h"

// Bits of a job's status that make it an ending job, which is accepted without a relay.
#define ENDING_JOB_STATUS (JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART)

// How long job start looks for the UI program's two mutexes, and how often.
#define UI_MUTEX_DEADLINE_SECONDS 300
#define UI_MUTEX_POLL_MILLISECONDS 250
// One wait on the Ready mutex; the waits repeat until it is acquired.
#define READY_WAIT_MILLISECONDS 1000
// The one wait on the Cancel mutex after the pipe is open.
#define CANCEL_CHECK_MILLISECONDS 100

// Documents whose name ends in this suffix, in any letter case, are not relayed.
#define UNRELAYED_DOCUMENT_SUFFIX HCY_TEXT("_W.EXE")

// Releases one of the job's UI mutexes and closes it; a null handle is left alone. A
// release of a mutex this thread does not own simply fails.
void ReleaseUIMutex(HANDLE mutex);

// TRUE when `document` ends in UNRELAYED_DOCUMENT_SUFFIX under the platform's
// case-insensitive comparison. A null or shorter name does not.
BOOL IsUnrelayedDocument(LPCWSTR document);
