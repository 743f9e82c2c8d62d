// The monitor's diagnostics log: one file per day in the product data folder, one
// CSV-like line per event, with a process-wide timer that measures the seconds since its
// last reset and since the previous line.
//
// Every operation here is safe on any thread once LogInitialize has succeeded; before
// that (or after LogRelease) they do nothing. Logging never fails its caller: a line that
// cannot be written is dropped, and the caller's last error is left as it was.
#pragma once

#include "platform/platform.h"

// Prefix of this library's log files; the day's file is <prefix>YYYYMMDD.log.
#define LOG_FILE_PREFIX HCY_TEXT("zolCL_")
// Characters of the log file path, terminator included.
#define LOG_PATH_CAPACITY 260
// Characters of a formatted line (and of its time stamp), terminator included; a longer
// line is cut to LOG_LINE_CAPACITY - 1 characters and then lacks its line end.
#define LOG_LINE_CAPACITY 1024
// Bytes of a line once converted to the thread's ANSI code page.
#define LOG_LINE_BYTES 1024

// Creates the log lock. Called once at process attach; FALSE when the lock cannot be made,
// and the log then stays silent.
BOOL LogInitialize(void);
// Deletes the log lock and closes the machine-wide log mutex. Called once at process
// detach, when no other thread logs.
void LogRelease(void);

// Stores the performance-counter frequency (ticks per second) that turns counter values
// into seconds. A frequency of 0 or less makes every elapsed time 0.
void SetLogCounterFrequency(LONGLONG frequency);

// Chooses the day's log file from the local date and creates the product data folder with
// any missing parents. When the folder cannot be formed or created, the previous file
// (or none) stays in use.
void PrepareLogPath(void);

typedef struct ElapsedTime {
  double total;  // seconds since the last reset of the log timer
  double step;   // seconds since the previous line, or since the last reset
} ElapsedTime;

// Reads the performance counter and returns both times; the current reading becomes the
// "previous line" of the next call.
ElapsedTime GetElapsedTime(void);

// Appends one line "<local time>,<total>,<step>,<tag>,<result>,<detail>\r\n" to the day's
// file. With `reset` the timer restarts and both times read 0. Null texts count as empty.
// The timer moves even when the line is dropped. Between processes the line is serialised
// by the machine-wide log mutex (log_mutex.h), taken after the timer step and given back
// after the file's close; a line that cannot have it in time is written without it. The
// file is opened as the process's own account (any impersonation of the calling thread is
// suspended meanwhile), never through a symbolic link, and only appended to when it has
// one name and belongs to a trusted owner (that account, LocalSystem or Administrators;
// see CheckLogFile).
//
// When the thread cannot take up its impersonation again, it is left on the process's own
// account, never on a stand-in nobody sees: the line "WriteLog : ResumeImpersonation",
// "FALSE", "ErrorCode:<error>" follows in the same file, and every later step of the job
// that acts for the printing user finds the thread impersonating nobody and fails (the
// UI launcher cannot take the user's token, the pipe peer check refuses every pipe).
void WriteLog(BOOL reset, LPCWSTR result, LPCWSTR detail, LPCWSTR tag);
