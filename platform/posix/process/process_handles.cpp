// Process and thread handles, and the calls on them: OpenProcess, GetExitCodeProcess,
// TerminateProcess, GetProcessId, ExitProcess.
#include <stdlib.h>
#include <unistd.h>

#include "platform/posix/core/handle_table.h"
#include "platform/posix/process/process.h"

namespace hcy {
namespace {

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr DWORD kProcessVmRead = 0x0010u;
constexpr DWORD kProcessAllAccess = 0x001FFFFFu;
constexpr DWORD kProcessQueryRights = PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION;

// Each handle keeps the record, and so the process's end and exit code, for as long as the
// handle (or a wait in progress on it) lives; the record is let go with the object.
struct ProcessObject final : HandleObject {
  ProcessObject(HandleKind handleKind, std::shared_ptr<ProcessRecord> target, DWORD granted)
      : HandleObject(handleKind), record(std::move(target)), access(granted) {}

  // Signalled when the process ended; a thread handle is its main thread's, which ends with it.
  DWORD Wait(DWORD milliseconds) override {
    if (!(access & SYNCHRONIZE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    return ProcessWait(*record, milliseconds);
  }

  const std::shared_ptr<ProcessRecord> record;
  const DWORD access;
};

// The generic rights of a process object; PROCESS_QUERY_INFORMATION brings the limited
// query right with it.
DWORD MapProcessAccess(DWORD desired) {
  DWORD access = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (desired & GENERIC_READ) access |= READ_CONTROL | kProcessVmRead | PROCESS_QUERY_INFORMATION;
  if (desired & GENERIC_WRITE) access |= READ_CONTROL | 0x0BEAu;
  if (desired & GENERIC_EXECUTE)
    access |= READ_CONTROL | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;
  if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= kProcessAllAccess;
  if (access & PROCESS_QUERY_INFORMATION) access |= PROCESS_QUERY_LIMITED_INFORMATION;
  return access & kProcessAllAccess;
}

// The process behind a handle when the handle grants `needed`; otherwise null with the
// error set.
std::shared_ptr<ProcessObject> ProcessFor(HANDLE process, DWORD needed) {
  auto object = HandleGetAs<ProcessObject>(process, HandleKind::Process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(object->access & needed)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

}  // namespace

std::shared_ptr<ProcessRecord> ProcessRecordFor(HANDLE process, DWORD needed) {
  auto object = ProcessFor(process, needed);
  return object ? object->record : nullptr;
}

HANDLE ProcessInsertHandle(std::shared_ptr<ProcessRecord> record, DWORD access) {
  return HandleInsert(std::make_shared<ProcessObject>(HandleKind::Process, std::move(record), access));
}

HANDLE ThreadInsertHandle(std::shared_ptr<ProcessRecord> record, DWORD access) {
  return HandleInsert(std::make_shared<ProcessObject>(HandleKind::Thread, std::move(record), access));
}

}  // namespace hcy

extern "C" HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL /*inheritHandle*/, DWORD processId) {
  std::shared_ptr<hcy::ProcessRecord> record;
  DWORD error = hcy::ProcessOpenRecord(pid_t(processId), &record);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return hcy::ProcessInsertHandle(std::move(record), hcy::MapProcessAccess(desiredAccess));
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == hcy::kCurrentProcess) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto object = hcy::ProcessFor(process, hcy::kProcessQueryRights);
  if (!object) return FALSE;
  if (!hcy::ProcessExitCode(*object->record, exitCode)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

// Ending the calling process itself skips every exit handler, as TerminateProcess does.
extern "C" BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
  if (process == hcy::kCurrentProcess) _exit(int(exitCode));
  auto object = hcy::ProcessFor(process, PROCESS_TERMINATE);
  if (!object) return FALSE;
  DWORD error = hcy::ProcessTerminate(*object->record, exitCode);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

extern "C" DWORD WINAPI GetProcessId(HANDLE process) {
  if (process == hcy::kCurrentProcess) return DWORD(getpid());
  auto object = hcy::ProcessFor(process, hcy::kProcessQueryRights);
  return object ? DWORD(object->record->pid) : 0;
}

// Exit handlers and library unload hooks run, as DLL detach does on Windows. The parent
// sees the low 8 bits of the code only: that is all a Linux exit status carries.
extern "C" void WINAPI ExitProcess(UINT exitCode) { exit(int(exitCode)); }
