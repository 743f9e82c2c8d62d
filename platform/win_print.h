// The spooler's printer and job functions, and the spooler's impersonation calls that a
// monitor makes. The spooler library (spooler/) implements them on Linux.
#pragma once

#include "win_security.h"
#include "win_types.h"

extern "C" {

typedef struct _devicemodeW DEVMODEW, *LPDEVMODEW;

typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

typedef struct _DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
} DOC_INFO_1W, *LPDOC_INFO_1W;

typedef struct _JOB_INFO_1W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  LPWSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;

#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_OFFLINE 0x00000020u
#define JOB_STATUS_PAPEROUT 0x00000040u
#define JOB_STATUS_PRINTED 0x00000080u
#define JOB_STATUS_DELETED 0x00000100u
#define JOB_STATUS_BLOCKED_DEVQ 0x00000200u
#define JOB_STATUS_USER_INTERVENTION 0x00000400u
#define JOB_STATUS_RESTART 0x00000800u
#define JOB_STATUS_COMPLETE 0x00001000u

#define JOB_CONTROL_PAUSE 1u
#define JOB_CONTROL_RESUME 2u
#define JOB_CONTROL_CANCEL 3u
#define JOB_CONTROL_RESTART 4u
#define JOB_CONTROL_DELETE 5u
#define JOB_CONTROL_SENT_TO_PRINTER 6u
#define JOB_CONTROL_LAST_PAGE_EJECTED 7u

#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define SERVER_ACCESS_ADMINISTER 0x00000001u
#define SERVER_ACCESS_ENUMERATE 0x00000002u

// ---- Printers ------------------------------------------------------------------------------
typedef struct _PRINTER_INFO_1W {
  DWORD Flags;
  LPWSTR pDescription;
  LPWSTR pName;
  LPWSTR pComment;
} PRINTER_INFO_1W, *PPRINTER_INFO_1W, *LPPRINTER_INFO_1W;

typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

typedef struct _PRINTER_INFO_4W {
  LPWSTR pPrinterName;
  LPWSTR pServerName;
  DWORD Attributes;
} PRINTER_INFO_4W, *PPRINTER_INFO_4W, *LPPRINTER_INFO_4W;

#define PRINTER_ENUM_DEFAULT 0x00000001u
#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ENUM_CONNECTIONS 0x00000004u
#define PRINTER_ENUM_NAME 0x00000008u

#define PRINTER_ATTRIBUTE_QUEUED 0x00000001u
#define PRINTER_ATTRIBUTE_DIRECT 0x00000002u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u
#define PRINTER_ATTRIBUTE_RAW_ONLY 0x00001000u

#define PRINTER_STATUS_PAUSED 0x00000001u
#define PRINTER_STATUS_ERROR 0x00000002u
#define PRINTER_STATUS_PENDING_DELETION 0x00000004u
#define PRINTER_STATUS_PRINTING 0x00000400u

#define PRINTER_ALL_ACCESS 0x000F000Cu

// The one printer driver and print processor the Linux spooler host has: raw data only.
// Windows has both in the box.
#define SPOOLER_RAW_DRIVER u"Generic / Text Only"
#define SPOOLER_PRINT_PROCESSOR u"winprint"
#define SPOOLER_RAW_DATATYPE u"RAW"

// Spooler error codes.
#ifndef ERROR_UNKNOWN_PRINTPROCESSOR
#define ERROR_UNKNOWN_PRINTPROCESSOR 1798u
#endif
#ifndef ERROR_PRINTER_ALREADY_EXISTS
#define ERROR_PRINTER_ALREADY_EXISTS 1802u
#endif
#ifndef ERROR_INVALID_PRINTER_STATE
#define ERROR_INVALID_PRINTER_STATE 1906u
#endif
#ifndef ERROR_PRINTER_DELETED
#define ERROR_PRINTER_DELETED 1905u
#endif
#ifndef ERROR_UNKNOWN_PRINT_MONITOR
#define ERROR_UNKNOWN_PRINT_MONITOR 3000u
#endif
#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3003u
#endif
#ifndef ERROR_PRINT_MONITOR_ALREADY_INSTALLED
#define ERROR_PRINT_MONITOR_ALREADY_INSTALLED 3006u
#endif
#ifndef ERROR_INVALID_PRINT_MONITOR
#define ERROR_INVALID_PRINT_MONITOR 3007u
#endif
#ifndef ERROR_PRINT_MONITOR_IN_USE
#define ERROR_PRINT_MONITOR_IN_USE 3008u
#endif
#ifndef ERROR_PRINTER_HAS_JOBS_QUEUED
#define ERROR_PRINTER_HAS_JOBS_QUEUED 3009u
#endif
#ifndef ERROR_SERVICE_NOT_ACTIVE
#define ERROR_SERVICE_NOT_ACTIVE 1062u
#endif

// A null name opens the server: its handle reaches the jobs of every printer. A name
// ",XcvMonitor <monitor>" or ",XcvPort <port>" (after an optional server name) opens a
// configuration handle for XcvDataW (see win_spooler.h). ERROR_INVALID_PRINTER_NAME for
// an unknown printer.
BOOL WINAPI OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults);
// Closes a printer, server or configuration handle. A document still open on the handle
// is ended as EndDocPrinter would (Windows does the same).
BOOL WINAPI ClosePrinter(HANDLE printer);

// Level 2: pPrinterName, pPortName, pDriverName (SPOOLER_RAW_DRIVER), pPrintProcessor
// (SPOOLER_PRINT_PROCESSOR) and optional pDatatype ("RAW"), pComment, pLocation,
// Attributes. `server` null or empty: this machine. Returns a printer handle with
// PRINTER_ALL_ACCESS, or null with the last error: ERROR_INVALID_LEVEL,
// ERROR_INVALID_PARAMETER, ERROR_INVALID_PRINTER_NAME (a comma or backslash, too long,
// empty), ERROR_PRINTER_ALREADY_EXISTS, ERROR_UNKNOWN_PORT (no monitor lists the port),
// ERROR_UNKNOWN_PRINTER_DRIVER, ERROR_UNKNOWN_PRINTPROCESSOR, ERROR_INVALID_DATATYPE,
// ERROR_ACCESS_DENIED (the caller may not administer the server).
HANDLE WINAPI AddPrinterW(LPWSTR server, DWORD level, LPBYTE printer);
// Deletes the printer of the handle (opened with PRINTER_ACCESS_ADMINISTER or
// PRINTER_ALL_ACCESS). A printer with jobs is marked PRINTER_STATUS_PENDING_DELETION,
// takes no new job, and goes when its last job has ended.
BOOL WINAPI DeletePrinter(HANDLE printer);
// Levels 1, 2 and 4, with PRINTER_ENUM_LOCAL (or PRINTER_ENUM_NAME with a null or local
// name). Two-call size protocol: FALSE with ERROR_INSUFFICIENT_BUFFER and *needed when the
// buffer is too small; the records come first, their strings after them.
BOOL WINAPI EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE printers, DWORD bufferSize,
                          LPDWORD needed, LPDWORD returned);
// Levels 1, 2 and 4 of the handle's printer (cJobs and Status as the spooler sees them).
BOOL WINAPI GetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD bufferSize, LPDWORD needed);

// ---- Documents -----------------------------------------------------------------------------
// Level 1 (DOC_INFO_1W; pDatatype null or "RAW"; pOutputFile must be null). Starts a job
// owned by the calling thread's user (its impersonation token, or the process's account),
// spooled until EndDocPrinter; returns its id, or 0 with the last error
// (ERROR_INVALID_HANDLE, ERROR_INVALID_LEVEL, ERROR_INVALID_DATATYPE, ERROR_INVALID_PARAMETER,
// ERROR_INVALID_PRINTER_STATE when a document is already open on the handle or the printer
// is pending deletion, ERROR_SERVICE_NOT_ACTIVE).
DWORD WINAPI StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo);
// Appends to the open document's spool file. ERROR_SPL_NO_STARTDOC without one;
// ERROR_PRINT_CANCELLED once the job was cancelled or deleted.
BOOL WINAPI WritePrinter(HANDLE printer, LPVOID buffer, DWORD bufferSize, LPDWORD written);
// Ends the document: the job is queued on its printer's port.
BOOL WINAPI EndDocPrinter(HANDLE printer);
// Deletes the open document's job.
BOOL WINAPI AbortPrinter(HANDLE printer);
// Pages within the open document (ERROR_SPL_NO_STARTDOC without one): each page begun
// counts one of the job's TotalPages; the data itself is not cut into pages.
BOOL WINAPI StartPagePrinter(HANDLE printer);
BOOL WINAPI EndPagePrinter(HANDLE printer);

// ---- Jobs ----------------------------------------------------------------------------------
typedef struct _JOB_INFO_2W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pNotifyName;
  LPWSTR pDatatype;
  LPWSTR pPrintProcessor;
  LPWSTR pParameters;
  LPWSTR pDriverName;
  LPDEVMODEW pDevMode;
  LPWSTR pStatus;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
} JOB_INFO_2W, *PJOB_INFO_2W, *LPJOB_INFO_2W;

// Levels 1 and 2. Two-call size protocol: a null or too small buffer gives FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size in *needed; an unknown job ERROR_INVALID_PARAMETER.
// Every job of the machine root is known, whichever process spooled it and whichever
// account asks.
BOOL WINAPI GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD bufferSize,
                    LPDWORD needed);
// Commands JOB_CONTROL_PAUSE, RESUME, CANCEL, RESTART, DELETE, SENT_TO_PRINTER,
// LAST_PAGE_EJECTED with level 0, on any job of the machine root. A job's user may control
// it; others need the right to administer the server (ERROR_ACCESS_DENIED). A job that a
// spooler process of another account spooled is changed only from a process of that
// account or of the administrator; from any other, ERROR_ACCESS_DENIED as well.
// ERROR_INVALID_PARAMETER for an unknown job, ERROR_INVALID_PRINTER_COMMAND for an unknown
// command. Level 2 sets the job's pParameters (null: none; longer than 255 UTF-16 units:
// ERROR_INVALID_PARAMETER, nothing changed) and gives `command` too unless it is 0; the
// record's other members are ignored. The same rights apply.
BOOL WINAPI SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command);
// Levels 1 and 2: jobs `firstJob` .. `firstJob + count - 1` of the queue position order
// (the handle's printer, or every printer for a server handle), of every process on the
// machine root.
BOOL WINAPI EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE jobs, DWORD bufferSize,
                      LPDWORD needed, LPDWORD returned);

// The calling thread stops impersonating the spooler's client and runs as the spooler;
// the result is the client's token, handed back to ImpersonatePrinterClient (which closes
// it) to resume. Null only on failure (last error set): a thread that impersonated nobody
// gets a token that ImpersonatePrinterClient accepts and that leaves it impersonating
// nobody.
HANDLE WINAPI RevertToPrinterSelf(void);
BOOL WINAPI ImpersonatePrinterClient(HANDLE token);

}  // extern "C"
