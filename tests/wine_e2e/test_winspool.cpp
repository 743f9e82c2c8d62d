// winspool.drv for the end-to-end run: the printer and job calls a port monitor makes
// (OpenPrinterW, ClosePrinter, GetJobW, SetJobW) over a job table that the harness fills
// through the calls of test_spooler.h. One lock guards the table and the handles; the
// monitor calls in from the harness's job threads.
#include <windows.h>

#include <winspool.h>

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/wine_e2e/test_spooler.h"

namespace {

struct Job {
  DWORD id = 0;
  std::wstring printer;
  bool hasDocument = false;
  std::wstring document;
  std::wstring user;
  DWORD status = 0;
  DWORD totalPages = 0;
  SYSTEMTIME submitted{};
  std::vector<DWORD> commands;
};

// What a printer handle stands for: one printer by name, or the server (every printer).
struct PrinterHandle {
  bool server = false;
  std::wstring printer;
};

struct Spooler {
  CRITICAL_SECTION lock;
  std::vector<std::wstring> printers;
  std::map<DWORD, Job> jobs;
  // Handle values are addresses of their records; a stale or foreign value is simply not
  // found here and refused.
  std::map<HANDLE, std::unique_ptr<PrinterHandle>> handles;
  DWORD getJobCalls = 0;

  Spooler() { InitializeCriticalSection(&lock); }
};

Spooler& TheSpooler() {
  static Spooler* spooler = new Spooler();
  return *spooler;
}

struct Locked {
  Spooler& spooler = TheSpooler();
  Locked() { EnterCriticalSection(&spooler.lock); }
  ~Locked() { LeaveCriticalSection(&spooler.lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

bool SameName(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

bool KnownPrinter(const Spooler& spooler, const std::wstring& name) {
  for (const auto& printer : spooler.printers) {
    if (SameName(printer, name)) return true;
  }
  return false;
}

// The job the handle may reach, or null: ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER
// is then the last error.
Job* ReachableJob(Spooler& spooler, HANDLE printer, DWORD jobId) {
  auto handle = spooler.handles.find(printer);
  if (handle == spooler.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto job = spooler.jobs.find(jobId);
  bool reachable =
      job != spooler.jobs.end() && (handle->second->server || SameName(handle->second->printer, job->second.printer));
  if (!reachable) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &job->second;
}

// 1 for the first job of its printer, and so on.
DWORD PositionOf(const Spooler& spooler, const Job& job) {
  DWORD position = 1;
  for (const auto& [id, other] : spooler.jobs) {
    if (id < job.id && SameName(other.printer, job.printer)) ++position;
  }
  return position;
}

size_t TextBytes(const std::wstring& text) { return (text.size() + 1) * sizeof(WCHAR); }

LPWSTR Place(const std::wstring& text, BYTE** cursor) {
  size_t bytes = TextBytes(text);
  memcpy(*cursor, text.c_str(), bytes);
  LPWSTR placed = reinterpret_cast<LPWSTR>(*cursor);
  *cursor += bytes;
  return placed;
}

const wchar_t kRawDatatype[] = L"RAW";

}  // namespace

extern "C" BOOL WINAPI OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  if (printer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  if (defaults != nullptr && defaults->pDatatype != nullptr && *defaults->pDatatype != 0 &&
      lstrcmpiW(defaults->pDatatype, kRawDatatype) != 0) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return FALSE;
  }
  Locked locked;
  auto handle = std::make_unique<PrinterHandle>();
  if (printerName == nullptr) {
    handle->server = true;
  } else if (!KnownPrinter(locked.spooler, printerName)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  } else {
    handle->printer = printerName;
  }
  HANDLE value = handle.get();
  locked.spooler.handles.emplace(value, std::move(handle));
  *printer = value;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL WINAPI ClosePrinter(HANDLE printer) {
  Locked locked;
  if (locked.spooler.handles.erase(printer) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Level 1: a JOB_INFO_1W with its strings packed behind it in the caller's buffer.
extern "C" BOOL WINAPI GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD bufferSize,
                               LPDWORD needed) {
  Locked locked;
  ++locked.spooler.getJobCalls;
  Job* job = ReachableJob(locked.spooler, printer, jobId);
  if (job == nullptr) return FALSE;
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (needed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (buffer == nullptr && bufferSize != 0) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  size_t size = sizeof(JOB_INFO_1W) + TextBytes(job->printer) + TextBytes(job->user) + TextBytes(kRawDatatype) +
                (job->hasDocument ? TextBytes(job->document) : 0);
  *needed = static_cast<DWORD>(size);
  if (buffer == nullptr || bufferSize < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  JOB_INFO_1W info{};
  BYTE* cursor = buffer + sizeof info;
  info.JobId = job->id;
  info.pPrinterName = Place(job->printer, &cursor);
  info.pMachineName = nullptr;
  info.pUserName = Place(job->user, &cursor);
  info.pDocument = job->hasDocument ? Place(job->document, &cursor) : nullptr;
  info.pDatatype = Place(kRawDatatype, &cursor);
  info.pStatus = nullptr;
  info.Status = job->status;
  info.Priority = 1;
  info.Position = PositionOf(locked.spooler, *job);
  info.TotalPages = job->totalPages;
  info.PagesPrinted = 0;
  info.Submitted = job->submitted;
  memcpy(buffer, &info, sizeof info);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Level 0: job control commands only. A cancel or delete marks the job deleting, a
// restart restarting, "sent to printer" printed.
extern "C" BOOL WINAPI SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE /*job*/, DWORD command) {
  Locked locked;
  Job* job = ReachableJob(locked.spooler, printer, jobId);
  if (job == nullptr) return FALSE;
  if (level != 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  job->commands.push_back(command);
  switch (command) {
    case JOB_CONTROL_PAUSE:
      job->status |= JOB_STATUS_PAUSED;
      break;
    case JOB_CONTROL_RESUME:
      job->status &= ~static_cast<DWORD>(JOB_STATUS_PAUSED);
      break;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      job->status |= JOB_STATUS_DELETING;
      break;
    case JOB_CONTROL_RESTART:
      job->status |= JOB_STATUS_RESTART;
      break;
    case JOB_CONTROL_SENT_TO_PRINTER:
      job->status |= JOB_STATUS_PRINTED;
      break;
    case JOB_CONTROL_LAST_PAGE_EJECTED:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL TestSpoolerAddPrinter(LPCWSTR name) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Locked locked;
  if (KnownPrinter(locked.spooler, name)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  locked.spooler.printers.emplace_back(name);
  return TRUE;
}

extern "C" BOOL TestSpoolerAddJob(LPCWSTR printer, DWORD jobId, LPCWSTR document, LPCWSTR user, DWORD status,
                                  DWORD totalPages) {
  Locked locked;
  if (printer == nullptr || !KnownPrinter(locked.spooler, printer) || locked.spooler.jobs.count(jobId) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Job job;
  job.id = jobId;
  job.printer = printer;
  job.hasDocument = document != nullptr;
  if (document != nullptr) job.document = document;
  if (user != nullptr) job.user = user;
  job.status = status;
  job.totalPages = totalPages;
  GetSystemTime(&job.submitted);
  locked.spooler.jobs.emplace(jobId, std::move(job));
  return TRUE;
}

extern "C" BOOL TestSpoolerSetJobStatus(DWORD jobId, DWORD status) {
  Locked locked;
  auto job = locked.spooler.jobs.find(jobId);
  if (job == locked.spooler.jobs.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  job->second.status = status;
  return TRUE;
}

extern "C" BOOL TestSpoolerGetJobStatus(DWORD jobId, DWORD* status) {
  Locked locked;
  auto job = locked.spooler.jobs.find(jobId);
  if (job == locked.spooler.jobs.end() || status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *status = job->second.status;
  return TRUE;
}

extern "C" DWORD TestSpoolerJobCommands(DWORD jobId, DWORD* out, DWORD capacity) {
  Locked locked;
  auto job = locked.spooler.jobs.find(jobId);
  if (job == locked.spooler.jobs.end()) return 0;
  const std::vector<DWORD>& commands = job->second.commands;
  for (DWORD i = 0; i < capacity && i < commands.size(); ++i) out[i] = commands[i];
  return static_cast<DWORD>(commands.size());
}

extern "C" DWORD TestSpoolerOpenPrinterHandles(void) {
  Locked locked;
  return static_cast<DWORD>(locked.spooler.handles.size());
}

extern "C" DWORD TestSpoolerGetJobCalls(void) {
  Locked locked;
  return locked.spooler.getJobCalls;
}
