// The Windows trace: the monitor DLL imports the six calls from KERNEL32 and ADVAPI32, so once
// the host has loaded it, the entries of its import address table that the loader bound to
// them are pointed at this file's replacements, which pass each call to the function the
// entry held. The table is read from the module's PE headers: the import directory lists one
// IMAGE_IMPORT_DESCRIPTOR per DLL, whose FirstThunk array is the table the module's code
// calls through and whose OriginalFirstThunk array names each entry's function. The entries
// stay redirected for the life of the process: a job check-ui gave up on may still call in.
#include <atomic>
#include <string>

#include "cli/check_ui/call_trace.h"
#include "cli/check_ui/traced_calls.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "cli/product_files.h"
#include "platform/win32/import_slots.h"

namespace hcy::cli {
namespace {

// The functions the redirected entries held, set before any entry leads here.
std::atomic<CreateProcessAsUserWCall> gCreateProcessAsUserW{nullptr};
std::atomic<OpenMutexWCall> gOpenMutexW{nullptr};
std::atomic<WaitForSingleObjectCall> gWaitForSingleObject{nullptr};
std::atomic<CreateFileWCall> gCreateFileW{nullptr};
std::atomic<WriteFileCall> gWriteFile{nullptr};
std::atomic<CloseHandleCall> gCloseHandle{nullptr};

BOOL WINAPI ReplacedCreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                         LPSECURITY_ATTRIBUTES processAttributes,
                                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                         DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                         LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  return TracedCreateProcessAsUserW(gCreateProcessAsUserW.load(std::memory_order_acquire), token, applicationName,
                                    commandLine, processAttributes, threadAttributes, inheritHandles, creationFlags,
                                    environment, currentDirectory, startupInfo, processInformation);
}

HANDLE WINAPI ReplacedOpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  return TracedOpenMutexW(gOpenMutexW.load(std::memory_order_acquire), desiredAccess, inheritHandle, name);
}

DWORD WINAPI ReplacedWaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return TracedWaitForSingleObject(gWaitForSingleObject.load(std::memory_order_acquire), object, milliseconds);
}

HANDLE WINAPI ReplacedCreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                  LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flagsAndAttributes,
                                  HANDLE templateFile) {
  return TracedCreateFileW(gCreateFileW.load(std::memory_order_acquire), fileName, desiredAccess, shareMode, security,
                           creationDisposition, flagsAndAttributes, templateFile);
}

BOOL WINAPI ReplacedWriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                              LPOVERLAPPED overlapped) {
  return TracedWriteFile(gWriteFile.load(std::memory_order_acquire), file, buffer, bytesToWrite, bytesWritten,
                         overlapped);
}

BOOL WINAPI ReplacedCloseHandle(HANDLE object) {
  return TracedCloseHandle(gCloseHandle.load(std::memory_order_acquire), gWriteFile.load(std::memory_order_acquire),
                           object);
}

// One redirected import: its name, the DLL that exports it, the replacement and where the
// original goes.
struct Redirect {
  const char* name;
  const WCHAR* exporter;
  ULONG_PTR replacement;
  void (*keep)(ULONG_PTR original);
  bool found;
};

template <typename Call>
ULONG_PTR Address(Call call) {
  return reinterpret_cast<ULONG_PTR>(call);
}

template <typename Call>
void Store(std::atomic<Call>* slot, ULONG_PTR original) {
  slot->store(reinterpret_cast<Call>(original), std::memory_order_release);
}

// What the loader bound `redirect`'s function to, for a descriptor with no name array.
ULONG_PTR BoundAddress(const Redirect& redirect) {
  HMODULE exporter = GetModuleHandleW(redirect.exporter);
  return exporter ? reinterpret_cast<ULONG_PTR>(GetProcAddress(exporter, redirect.name)) : 0;
}

// The redirects being applied and, once a slot could not be written, the one it was for.
struct RedirectWalk {
  Redirect* redirects;
  size_t count;
  const Redirect* failed;
};

// Points the entry `slot` at the redirect's replacement, after keeping what it held.
DWORD RedirectEntry(Redirect* redirect, ULONG_PTR* slot) {
  redirect->found = true;
  if (*slot == redirect->replacement) return ERROR_SUCCESS;  // redirected already
  redirect->keep(*slot);
  return ReplaceImportSlot(slot, redirect->replacement);
}

// A slot without a name is told by the address the loader bound it to.
DWORD RedirectSlot(void* context, LPCSTR name, ULONG_PTR* slot) {
  auto* walk = static_cast<RedirectWalk*>(context);
  for (size_t r = 0; r < walk->count; ++r) {
    Redirect* redirect = &walk->redirects[r];
    bool match = name != nullptr ? lstrcmpA(name, redirect->name) == 0
                                 : *slot == BoundAddress(*redirect) || *slot == redirect->replacement;
    if (!match) continue;
    DWORD error = RedirectEntry(redirect, slot);
    if (error != ERROR_SUCCESS) walk->failed = redirect;
    return error;
  }
  return ERROR_SUCCESS;
}

void RedirectImports(HMODULE monitor, Redirect* redirects, size_t count) {
  RedirectWalk walk{redirects, count, nullptr};
  DWORD error = VisitImportSlots(monitor, &RedirectSlot, &walk);
  if (error == ERROR_SUCCESS) return;
  if (walk.failed == nullptr) {
    throw CommandError("cannot trace the monitor: halcyramon.dll has no PE headers in memory");
  }
  throw CommandError(std::string("cannot trace the monitor's ") + walk.failed->name + ": its import table cannot be " +
                     "written: " + Win32ErrorText(error));
}

}  // namespace

void InterposeMonitorCalls() {
  HMODULE monitor = GetModuleHandleW(kMonitorLibraryFile);
  if (monitor == nullptr)
    throw CommandError("cannot trace the monitor: the spooler host has not loaded halcyramon.dll");
  Redirect redirects[] = {
      {"CreateProcessAsUserW", L"advapi32.dll", Address(&ReplacedCreateProcessAsUserW),
       [](ULONG_PTR original) { Store(&gCreateProcessAsUserW, original); }, false},
      {"OpenMutexW", L"kernel32.dll", Address(&ReplacedOpenMutexW),
       [](ULONG_PTR original) { Store(&gOpenMutexW, original); }, false},
      {"WaitForSingleObject", L"kernel32.dll", Address(&ReplacedWaitForSingleObject),
       [](ULONG_PTR original) { Store(&gWaitForSingleObject, original); }, false},
      {"CreateFileW", L"kernel32.dll", Address(&ReplacedCreateFileW),
       [](ULONG_PTR original) { Store(&gCreateFileW, original); }, false},
      {"WriteFile", L"kernel32.dll", Address(&ReplacedWriteFile),
       [](ULONG_PTR original) { Store(&gWriteFile, original); }, false},
      {"CloseHandle", L"kernel32.dll", Address(&ReplacedCloseHandle),
       [](ULONG_PTR original) { Store(&gCloseHandle, original); }, false},
  };
  RedirectImports(monitor, redirects, sizeof redirects / sizeof redirects[0]);
  for (const Redirect& redirect : redirects) {
    if (!redirect.found) {
      throw CommandError(std::string("cannot trace the monitor: halcyramon.dll imports no ") + redirect.name);
    }
  }
}

}  // namespace hcy::cli
