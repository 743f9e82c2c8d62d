#include "xcv/spooler_port_exists.h"

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "monitor/monitor_globals.h"

namespace {

typedef BOOL(WINAPI* EnumPortsFunction)(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                                        LPDWORD pcbNeeded, LPDWORD pcReturned);

const WCHAR kLibraryFile[] = HCY_TEXT("SPOOLSS.DLL");
const WCHAR kBackslash[] = HCY_TEXT("\\");
const char kEnumPortsName[] = "EnumPortsW";
const DWORD kPathChars = MAX_PATH;

// The system spooler library and its EnumPortsW: both null, or both set. Changed only
// under MonitorLock.
HMODULE gSpoolerLibrary = nullptr;
EnumPortsFunction gEnumPorts = nullptr;

// Loads the library into the cache unless it is there. Returns EnumPortsW, or null with
// the failure's code in *error (a library without EnumPortsW is released again).
EnumPortsFunction CachedEnumPorts(DWORD* error) {
  EnterCriticalSection(&MonitorLock);
  if (gSpoolerLibrary == nullptr) {
    WCHAR path[kPathChars] = {};
    UINT length = GetSystemDirectoryW(path, kPathChars);
    HMODULE library = nullptr;
    if (length == 0 || length >= kPathChars) {
      if (length != 0) SetLastError(ERROR_BUFFER_OVERFLOW);
    } else if (BoundedConcat(path, kPathChars, kBackslash) != 0 ||
               BoundedConcat(path, kPathChars, kLibraryFile) != 0) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
    } else {
      library = LoadLibraryW(path);
    }
    if (library == nullptr) {
      *error = GetLastError();
    } else {
      // Through the generic function type, which converts to every other.
      typedef void (*AnyFunction)(void);
      EnumPortsFunction function = reinterpret_cast<EnumPortsFunction>(
          reinterpret_cast<AnyFunction>(GetProcAddress(library, kEnumPortsName)));
      if (function == nullptr) {
        *error = GetLastError();
        FreeLibrary(library);
      } else {
        gSpoolerLibrary = library;
        gEnumPorts = function;
      }
    }
  }
  EnumPortsFunction function = gEnumPorts;
  LeaveCriticalSection(&MonitorLock);
  // A failure that left no code still reports one.
  if (function == nullptr && *error == 0) *error = ERROR_MOD_NOT_FOUND;
  return function;
}

}  // namespace

BOOL SpoolerPortExists(LPCWSTR serverName, LPCWSTR portName, DWORD* error) {
  DWORD ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  EnumPortsFunction enumPorts = CachedEnumPorts(error);
  if (enumPorts == nullptr) return FALSE;

  // The spooler's prototype takes a writable server name; it only reads it.
  LPWSTR server = const_cast<LPWSTR>(serverName);
  DWORD needed = 0;
  DWORD count = 0;
  if (enumPorts(server, 1, nullptr, 0, &needed, &count)) return FALSE;  // no ports at all
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return TRUE;

  const DWORD bufferSize = needed;
  LPBYTE buffer = static_cast<LPBYTE>(AllocZeroed(bufferSize));
  if (buffer == nullptr) return TRUE;
  if (!enumPorts(server, 1, buffer, bufferSize, &needed, &count)) {
    FreeBlock(buffer);
    return TRUE;
  }
  BOOL exists = FALSE;
  const PORT_INFO_1W* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer);
  if (count > bufferSize / sizeof(PORT_INFO_1W)) count = static_cast<DWORD>(bufferSize / sizeof(PORT_INFO_1W));
  for (DWORD i = 0; i < count; ++i) {
    if (portName != nullptr && ports[i].pName != nullptr && lstrcmpiW(ports[i].pName, portName) == 0) {
      exists = TRUE;
    }
  }
  FreeBlock(buffer);
  return exists;
}

void ReleaseSpoolerLibrary(void) {
  if (gSpoolerLibrary != nullptr) FreeLibrary(gSpoolerLibrary);
  gSpoolerLibrary = nullptr;
  gEnumPorts = nullptr;
}
