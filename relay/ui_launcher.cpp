#include "relay/ui_launcher.h"

#include "common/bounded_format.h"
#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "common/open_handle.h"
#include "log/data_folder.h"
#include "log/error_detail.h"
#include "log/log_writer.h"
#include "settings/install_path.h"

namespace {

// Bytes of a log detail buffer.
const size_t kDetailBytes = 512;

// The five blanks, the two quote characters and the terminator around the five fields.
const size_t kCommandLineFixedChars = 8;

// Access to the calling thread's token that a primary copy needs.
const DWORD kThreadTokenAccess = TOKEN_DUPLICATE | TOKEN_IMPERSONATE;

// A new process group, so the spooler's console signals never reach the program, and a
// UTF-16 environment block.
const DWORD kCreationFlags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;

void CloseKeepingError(HANDLE handle) {
  DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
}

size_t DecimalDigits(DWORD value) {
  size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The length of `text` when the text fits a command line at all; FALSE with the reason as
// the last error otherwise.
BOOL MeasureField(LPCWSTR text, size_t* length) {
  if (text == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD measured = 0;
  if (FAILED(BoundedLength(text, UI_COMMAND_LINE_MAX_CHARS, &measured))) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  *length = measured;
  return TRUE;
}

}  // namespace

LPWSTR FormatUICommandLine(LPCWSTR pipeName, LPCWSTR readyName, LPCWSTR cancelName, LPCWSTR dataFolder,
                           DWORD jobId) {
  LPCWSTR fields[] = {pipeName, readyName, cancelName, dataFolder};
  size_t capacity = kCommandLineFixedChars + DecimalDigits(jobId);
  for (LPCWSTR field : fields) {
    size_t length = 0;
    if (!MeasureField(field, &length)) return nullptr;
    capacity += length;
  }
  if (capacity > UI_COMMAND_LINE_MAX_CHARS) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }

  LPWSTR commandLine = static_cast<LPWSTR>(AllocZeroed(capacity * sizeof(WCHAR)));
  if (commandLine == nullptr) return nullptr;
  if (BoundedFormat(commandLine, capacity, HCY_TEXT(" %ws %ws %ws \"%ws\" %u"), pipeName, readyName, cancelName,
                    dataFolder, jobId) != S_OK) {
    // The block was sized for the whole text; a cut one must never reach the program.
    FreeBlock(commandLine);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  return commandLine;
}

BOOL InvokeUI(PortEntry* port, LPCWSTR pipeName, LPCWSTR readyName, LPCWSTR cancelName, DWORD jobId) {
  if (IsOpenHandle(port->hPipe)) return TRUE;
  port->hPipe = nullptr;

  WCHAR installFolder[INSTALL_PATH_CAPACITY] = {};
  if (!LoadRegAppPath(installFolder)) {
    WCHAR detail[kDetailBytes / sizeof(WCHAR)] = {};
    BoundedFormatBytes(detail, kDetailBytes, HCY_TEXT("ErrorCode:%d Path\uFF1A%s"), static_cast<int>(GetLastError()),
                       installFolder);
    WriteLog(FALSE, HCY_TEXT("FALSE"), detail, HCY_TEXT("InvokeUI : LoadRegAppPath"));
    return FALSE;
  }
  // A cut path names no program, so the start below fails and says so.
  WCHAR programPath[UI_PROGRAM_PATH_CAPACITY] = {};
  BoundedFormat(programPath, UI_PROGRAM_PATH_CAPACITY, HCY_TEXT("%ws\\%ws"), installFolder, UI_PROGRAM_FILE);

  // STARTF_USESHOWWINDOW makes the show value count: the program's window is shown on
  // the user's desktop however the program was linked. No standard handles are passed.
  WCHAR desktop[] = HCY_TEXT("Winsta0\\Default");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;

  // The token of the user being impersonated, opened with the process's own rights.
  HANDLE threadToken = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), kThreadTokenAccess, TRUE, &threadToken)) {
    LogStepFailure(HCY_TEXT("InvokeUI : OpenThreadToken"));
    return FALSE;
  }
  HANDLE primaryToken = nullptr;
  if (!DuplicateTokenEx(threadToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primaryToken)) {
    LogStepFailure(HCY_TEXT("InvokeUI : DuplicateTokenEx"));
    CloseKeepingError(threadToken);
    return FALSE;
  }
  CloseHandle(threadToken);

  // A folder that cannot be resolved stays empty: the program gets "" as its folder.
  WCHAR dataFolder[DATA_FOLDER_CAPACITY] = {};
  GetDataFolder(dataFolder);

  LPWSTR commandLine = FormatUICommandLine(pipeName, readyName, cancelName, dataFolder, jobId);
  if (commandLine == nullptr) {
    LogStepFailure(HCY_TEXT("InvokeUI : CreateProcessAsUser"));
    CloseKeepingError(primaryToken);
    return FALSE;
  }

  // The program inherits the spooler's environment, not the user's.
  LPWCH environment = GetEnvironmentStringsW();
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessAsUserW(primaryToken, programPath, commandLine, nullptr, nullptr, FALSE, kCreationFlags,
                                      environment, nullptr, &startup, &process);
  DWORD error = GetLastError();
  if (!started) LogStepFailure(HCY_TEXT("InvokeUI : CreateProcessAsUser"));
  if (environment != nullptr) FreeEnvironmentStringsW(environment);
  CloseHandle(primaryToken);
  FreeBlock(commandLine);
  if (!started) {
    SetLastError(error);
    return FALSE;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return TRUE;
}
