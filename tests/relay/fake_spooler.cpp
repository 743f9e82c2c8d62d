#include "tests/relay/fake_spooler.h"

#include <string.h>

#include <map>
#include <mutex>
#include <set>

namespace hcy::test {
namespace {

struct FakePrinterHandle {
  std::u16string printer;
};

struct FakeState {
  std::mutex lock;
  std::set<std::u16string> printers;
  std::map<DWORD, FakeJob> jobs;
  std::map<DWORD, std::vector<DWORD>> commands;
  std::set<FakePrinterHandle*> open;
  DWORD recordReadError = 0;
};

FakeState& State() {
  static FakeState* state = new FakeState();
  return *state;
}

// Caller holds the lock.
bool IsOpen(FakeState& state, HANDLE printer) {
  return state.open.count(static_cast<FakePrinterHandle*>(printer)) != 0;
}

size_t PackedSize(const FakeJob& job) {
  size_t size = sizeof(JOB_INFO_1W);
  if (job.document) size += (job.document->size() + 1) * sizeof(WCHAR);
  return size;
}

}  // namespace

void FakeSpoolerReset() {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.printers.clear();
  state.jobs.clear();
  state.commands.clear();
  for (FakePrinterHandle* handle : state.open) delete handle;
  state.open.clear();
  state.recordReadError = 0;
}

void FakeSpoolerAddPrinter(const std::u16string& name) {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.printers.insert(name);
}

void FakeSpoolerAddJob(const FakeJob& job) {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.jobs[job.id] = job;
  state.commands.erase(job.id);
}

void FakeSpoolerRemoveJob(DWORD id) {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.jobs.erase(id);
}

void FakeSpoolerSetStatus(DWORD id, DWORD status) {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  auto found = state.jobs.find(id);
  if (found != state.jobs.end()) found->second.status = status;
}

void FakeSpoolerSetPages(DWORD id, DWORD totalPages, DWORD pagesPrinted) {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  auto found = state.jobs.find(id);
  if (found == state.jobs.end()) return;
  found->second.totalPages = totalPages;
  found->second.pagesPrinted = pagesPrinted;
}

void FakeSpoolerFailRecordReads(DWORD error) {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.recordReadError = error;
}

std::vector<DWORD> FakeSpoolerCommands(DWORD id) {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  auto found = state.commands.find(id);
  return found == state.commands.end() ? std::vector<DWORD>() : found->second;
}

int FakeSpoolerOpenPrinters() {
  FakeState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return static_cast<int>(state.open.size());
}

}  // namespace hcy::test

using hcy::test::FakeJob;
using hcy::test::FakePrinterHandle;
using hcy::test::FakeState;

extern "C" BOOL WINAPI OpenPrinterW(LPWSTR printerName, LPHANDLE printer, LPPRINTER_DEFAULTSW defaults) {
  (void)defaults;
  FakeState& state = hcy::test::State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (printer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (printerName == nullptr || state.printers.count(printerName) == 0) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  FakePrinterHandle* handle = new FakePrinterHandle{printerName};
  state.open.insert(handle);
  *printer = handle;
  return TRUE;
}

extern "C" BOOL WINAPI ClosePrinter(HANDLE printer) {
  FakeState& state = hcy::test::State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!hcy::test::IsOpen(state, printer)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  state.open.erase(static_cast<FakePrinterHandle*>(printer));
  delete static_cast<FakePrinterHandle*>(printer);
  return TRUE;
}

extern "C" BOOL WINAPI GetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD bufferSize,
                               LPDWORD needed) {
  FakeState& state = hcy::test::State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!hcy::test::IsOpen(state, printer)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  auto found = state.jobs.find(jobId);
  if (found == state.jobs.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const FakeJob& record = found->second;
  size_t size = hcy::test::PackedSize(record);
  if (needed != nullptr) *needed = static_cast<DWORD>(size);
  if (job == nullptr || bufferSize < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (state.recordReadError != 0) {
    SetLastError(state.recordReadError);
    return FALSE;
  }
  memset(job, 0, size);
  JOB_INFO_1W* info = reinterpret_cast<JOB_INFO_1W*>(job);
  info->JobId = record.id;
  info->Status = record.status;
  info->TotalPages = record.totalPages;
  info->PagesPrinted = record.pagesPrinted;
  if (record.document) {
    WCHAR* text = reinterpret_cast<WCHAR*>(job + sizeof(JOB_INFO_1W));
    memcpy(text, record.document->c_str(), (record.document->size() + 1) * sizeof(WCHAR));
    info->pDocument = text;
  }
  return TRUE;
}

extern "C" BOOL WINAPI SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command) {
  (void)job;
  FakeState& state = hcy::test::State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!hcy::test::IsOpen(state, printer)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto found = state.jobs.find(jobId);
  if (found == state.jobs.end() || level != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  state.commands[jobId].push_back(command);
  if (command == JOB_CONTROL_CANCEL || command == JOB_CONTROL_DELETE) found->second.status |= JOB_STATUS_DELETING;
  if (command == JOB_CONTROL_SENT_TO_PRINTER) found->second.status |= JOB_STATUS_PRINTED;
  return TRUE;
}

// The monitor's other parts call these around their registry and device work; here they
// keep their meaning: stop impersonating and hand back the client's token, resume later.
// A thread that impersonated nobody gets a marker that resumes to impersonating nobody.
namespace {
int gNotImpersonating;
}  // namespace

extern "C" HANDLE WINAPI RevertToPrinterSelf(void) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_QUERY, TRUE, &token)) {
    if (GetLastError() == ERROR_NO_TOKEN) return &gNotImpersonating;
    return nullptr;
  }
  if (!RevertToSelf()) {
    CloseHandle(token);
    return nullptr;
  }
  return token;
}

extern "C" BOOL WINAPI ImpersonatePrinterClient(HANDLE token) {
  if (token == &gNotImpersonating) return RevertToSelf();
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL resumed = SetThreadToken(nullptr, token);
  CloseHandle(token);
  return resumed;
}
