// Starts the UI program zolMonitorUI.exe for one job, on the interactive desktop, as the
// user whose job the calling thread is running, with the job's rendezvous names, the
// product data folder and the job id on its command line. The launcher keeps nothing of
// the process: the monitor meets the program only through the mutexes and the pipe.
#pragma once

#include "monitor/monitor_types.h"
#include "platform/platform.h"

#define UI_PROGRAM_FILE HCY_TEXT("zolMonitorUI.exe")
// Characters of the program path buffer, terminator included; a longer path is cut, and
// the process start then fails.
#define UI_PROGRAM_PATH_CAPACITY 256
// The platform's limit on a command line, terminator included.
#define UI_COMMAND_LINE_MAX_CHARS 32767

// Starts the UI program for the port's job; the calling thread must impersonate the user
// who printed it. TRUE when the program was started, or at once (starting nothing) when
// the port already holds a pipe; otherwise `hPipe` is set to null first. FALSE after one
// logged line when the program was not started; the last error is the failing call's.
BOOL InvokeUI(PortEntry* port, LPCWSTR pipeName, LPCWSTR readyName, LPCWSTR cancelName, DWORD jobId);

// The UI program's command line ` <pipe> <ready> <cancel> "<data folder>" <job id>` in a
// new block sized to fit, released with FreeBlock: a leading blank (the platform then
// splits off an empty first argument), then the five fields, never cut. Null with
// ERROR_FILENAME_EXCED_RANGE when it would exceed UI_COMMAND_LINE_MAX_CHARS characters
// (the platform refuses a longer one with that code), ERROR_INVALID_PARAMETER for a null
// text, or the allocator's error.
LPWSTR FormatUICommandLine(LPCWSTR pipeName, LPCWSTR readyName, LPCWSTR cancelName, LPCWSTR dataFolder,
                           DWORD jobId);
