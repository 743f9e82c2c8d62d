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

namespace hcy::cli {
namespace {

constexpr WCHAR kMonitorModule[] = L"halcyramon.dll";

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

// Points the entry `slot` at the redirect's replacement, after keeping what it held.
void RedirectEntry(Redirect* redirect, ULONG_PTR* slot) {
  redirect->found = true;
  if (*slot == redirect->replacement) return;  // redirected already
  redirect->keep(*slot);
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
    throw CommandError(std::string("cannot trace the monitor's ") + redirect->name + ": its import table cannot be " +
                       "written: " + Win32ErrorText(GetLastError()));
  }
  *slot = redirect->replacement;
  DWORD ignored = 0;
  VirtualProtect(slot, sizeof *slot, protection, &ignored);
}

void RedirectImports(BYTE* base, Redirect* redirects, size_t count) {
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE) {
    throw CommandError("cannot trace the monitor: halcyramon.dll has no PE headers in memory");
  }
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return;
  for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    auto* bound = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    const IMAGE_THUNK_DATA* names = descriptor->OriginalFirstThunk
                                        ? reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk)
                                        : nullptr;
    for (size_t i = 0; bound[i].u1.Function != 0; ++i) {
      auto* slot = reinterpret_cast<ULONG_PTR*>(&bound[i].u1.Function);
      for (size_t r = 0; r < count; ++r) {
        bool match = false;
        if (names != nullptr) {
          if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) break;
          auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
          match = lstrcmpA(reinterpret_cast<const char*>(byName->Name), redirects[r].name) == 0;
        } else {
          match = *slot == BoundAddress(redirects[r]) || *slot == redirects[r].replacement;
        }
        if (match) {
          RedirectEntry(&redirects[r], slot);
          break;
        }
      }
    }
  }
}

}  // namespace

void InterposeMonitorCalls() {
  HMODULE monitor = GetModuleHandleW(kMonitorModule);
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
  RedirectImports(reinterpret_cast<BYTE*>(monitor), redirects, sizeof redirects / sizeof redirects[0]);
  for (const Redirect& redirect : redirects) {
    if (!redirect.found) {
      throw CommandError(std::string("cannot trace the monitor: halcyramon.dll imports no ") + redirect.name);
    }
  }
}

}  // namespace hcy::cli
