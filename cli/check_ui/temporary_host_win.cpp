#include <stdio.h>

#include <string>
#include <vector>

#include "cli/check_ui/temporary_host.h"
#include "cli/data_folder.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "cli/product_files.h"
#include "cli/program_file_win.h"
#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "platform/platform_ext.h"
#include "spooler/spooler.h"

namespace hcy::cli {
namespace {

constexpr WCHAR kFolderPrefix[] = L"halcyra-check-ui-";
constexpr WCHAR kHostFolder[] = L"host";
constexpr WCHAR kHostFiles[][16] = {L"winspool.drv", L"spoolss.dll"};
// Under Wine the copy's WINSPOOL.DRV imports bind to the host beside it only when native
// DLLs of these names come first. Wine passes no WINE* variable of an environment block on
// to a child (it takes them from its own host environment), so the copy, named for this run
// alone, gets the load order from the prefix's per-program settings instead.
constexpr WCHAR kWineOverrides[] = L"WINEDLLOVERRIDES=\"winspool.drv,spoolss=n,b\"";
constexpr WCHAR kWineAppDefaults[] = L"Software\\Wine\\AppDefaults";
constexpr WCHAR kWineNativeDlls[][16] = {L"winspool.drv", L"spoolss"};
constexpr WCHAR kNativeFirst[] = L"native,builtin";
// How long removing the folder keeps trying while a program the check started still
// holds a file in it.
constexpr int kRemoveTries = 20;
constexpr DWORD kRemoveRetryMs = 100;

// The long form of an existing path: the host names its folder by the path its module was
// loaded from, which is the long one.
hcy::WideString LongPath(const hcy::WideString& path) {
  std::vector<WCHAR> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return path;
    if (length < buffer.size()) return hcy::WideString(buffer.data(), length);
    buffer.resize(length);
  }
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Removes `folder` and everything in it; false when something is left.
bool RemoveTree(const hcy::WideString& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(JoinWindowsPath(folder, L"*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      hcy::WideString name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      hcy::WideString path = JoinWindowsPath(folder, name);
      // A link to a folder is removed itself, never followed.
      bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (isFolder && !isLink) {
        RemoveTree(path);
      } else if (isFolder) {
        RemoveDirectoryW(path.c_str());
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return RemoveDirectoryW(folder.c_str()) != FALSE || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// The temporary host folder: made in the constructor, removed with the host's registry
// key by the destructor.
class TemporaryHost {
 public:
  TemporaryHost() {
    WCHAR temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
      throw CommandError("cannot find the temporary folder: " + Win32ErrorText(GetLastError()));
    }
    hcy::WideString base = LongPath(temp);
    for (unsigned attempt = 0;; ++attempt) {
      hcy::WideString name =
          kFolderPrefix + hcy::Wide(std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(attempt));
      programName_ = name + L".exe";
      hcy::WideString folder = JoinWindowsPath(base.substr(0, base.find_last_not_of(L"\\") + 1), name);
      if (CreateDirectoryW(folder.c_str(), nullptr)) {
        folder_ = LongPath(folder);
        break;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
        throw CommandError("cannot create a temporary host folder in " + hcy::Narrow(base) + ": " +
                           Win32ErrorText(GetLastError()));
      }
    }
    if (!PlatformRestrictToOwner(folder_.c_str())) {
      DWORD error = GetLastError();
      Remove();
      throw CommandError("cannot restrict " + hcy::Narrow(folder_) + " to this account: " + Win32ErrorText(error));
    }
  }
  ~TemporaryHost() { Remove(); }
  TemporaryHost(const TemporaryHost&) = delete;
  TemporaryHost& operator=(const TemporaryHost&) = delete;

  const hcy::WideString& folder() const { return folder_; }
  // The name of the copy of halcyra.exe, unique to this run.
  const hcy::WideString& programName() const { return programName_; }

  // Under Wine: native DLLs first for the copy (removed with the folder).
  void PreferHostDlls() {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, WineOverridesKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr);
    if (result == ERROR_SUCCESS) {
      wineKey_ = true;
      for (LPCWSTR dll : kWineNativeDlls) {
        if (result == ERROR_SUCCESS) {
          result =
              RegSetValueExW(key, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(kNativeFirst), sizeof kNativeFirst);
        }
      }
      RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) {
      throw CommandError("cannot set Wine's DLL load order for the copy of halcyra.exe: " +
                         Win32ErrorText(static_cast<DWORD>(result)));
    }
  }

 private:
  hcy::WideString WineProgramKey() const { return hcy::WideString(kWineAppDefaults) + L"\\" + programName_; }
  hcy::WideString WineOverridesKey() const { return WineProgramKey() + L"\\DllOverrides"; }

  void Remove() {
    if (wineKey_) RegDeleteTreeW(HKEY_CURRENT_USER, WineProgramKey().c_str());
    for (int i = 0; i < kRemoveTries && !RemoveTree(folder_); ++i) Sleep(kRemoveRetryMs);
    if (GetFileAttributesW(folder_.c_str()) != INVALID_FILE_ATTRIBUTES) {
      fprintf(stderr, "halcyra: could not remove the temporary host folder %s\n", hcy::Narrow(folder_).c_str());
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, SpoolerHostKeyPath(folder_).c_str());
    // The keys above it go too when no other host is left in them.
    hcy::WideString keys = SPOOLER_HOST_KEYS;
    RegDeleteKeyW(HKEY_CURRENT_USER, keys.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, keys.substr(0, keys.find_last_of(L'\\')).c_str());
  }

  hcy::WideString folder_;
  hcy::WideString programName_;
  bool wineKey_ = false;
};

// Copies `from` to `to`, or into the folder `to` under its own name.
void CopyInto(const hcy::WideString& from, const hcy::WideString& to, const char* what) {
  DWORD attributes = GetFileAttributesW(to.c_str());
  hcy::WideString file = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                             ? JoinWindowsPath(to, FileNameOf(from))
                             : to;
  if (!CopyFileW(from.c_str(), file.c_str(), FALSE)) {
    DWORD error = GetLastError();
    throw CommandError(std::string("cannot copy ") + what + " " + hcy::Narrow(from) + " into the temporary host " +
                       "folder: " + Win32ErrorText(error));
  }
}

// `arg` as CommandLineToArgvW reads it back: quoted, with the backslashes before a quote
// doubled.
hcy::WideString Quoted(const hcy::WideString& arg) {
  hcy::WideString out = L"\"";
  size_t backslashes = 0;
  for (WCHAR c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// A standard handle the copy may inherit (null when this process has none).
HANDLE Inheritable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

int RunChild(const hcy::WideString& program, const std::vector<std::string>& args, unsigned long long limitSeconds) {
  hcy::WideString commandLine = Quoted(program) + L" check-ui";
  for (const std::string& arg : args) commandLine += L" " + Quoted(hcy::Wide(arg));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
  startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
  startup.hStdError = Inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child = {};
  // The copy runs in this process's current folder, where PROGRAM's path leads from.
  fflush(stdout);
  fflush(stderr);
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    throw CommandError("cannot run check-ui in the temporary host folder: " + Win32ErrorText(GetLastError()));
  }
  CloseHandle(child.hThread);
  DWORD exitCode = 1;
  if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(limitSeconds * 1000)) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
    throw CommandError("check-ui in the temporary host folder did not end within " + std::to_string(limitSeconds) +
                       " s; it was ended");
  }
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hProcess);
  return static_cast<int>(exitCode);
}

}  // namespace

int RunCheckUiInTemporaryHost(const std::vector<std::string>& args, unsigned long long limitSeconds) {
  hcy::WideString self = ProgramFile();
  hcy::WideString shipped = FolderOf(self);
  // A halcyra.exe in a host folder that still drives the system's spooler did not load the
  // host beside it; a copy of it would not either.
  if (GetFileAttributesW(JoinWindowsPath(shipped, kHostFiles[0]).c_str()) != INVALID_FILE_ATTRIBUTES) {
    throw CommandError("halcyra.exe lies in a spooler host folder, " + hcy::Narrow(shipped) +
                       ", but its winspool.drv is the system's" +
                       (RunningUnderWine()
                            ? std::string(": run it with ") + hcy::Narrow(kWineOverrides) + " in its environment"
                            : std::string(": the host's winspool.drv could not be loaded")));
  }
  hcy::WideString hostFiles = JoinWindowsPath(shipped, kHostFolder);
  for (LPCWSTR file : kHostFiles) {
    if (GetFileAttributesW(JoinWindowsPath(hostFiles, file).c_str()) == INVALID_FILE_ATTRIBUTES) {
      throw CommandError("check-ui needs the spooler host's " + hcy::Narrow(file) + " in " + hcy::Narrow(hostFiles) +
                         ", which does not have it");
    }
  }
  TemporaryHost host;
  if (RunningUnderWine()) host.PreferHostDlls();
  CopyInto(self, JoinWindowsPath(host.folder(), host.programName()), "halcyra.exe");
  for (LPCWSTR file : kHostFiles) CopyInto(JoinWindowsPath(hostFiles, file), host.folder(), "the spooler host's");
  CopyInto(JoinWindowsPath(shipped, kMonitorLibraryFile), host.folder(), "the monitor library");
  return RunChild(JoinWindowsPath(host.folder(), host.programName()), args, limitSeconds);
}

}  // namespace hcy::cli
