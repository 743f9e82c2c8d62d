// The Windows host's folder (where winspool.drv was loaded from) and its registry, which
// the library puts in place of HKEY_LOCAL_MACHINE as soon as it is loaded, before any other
// code of the process can open a key through it.
#include <vector>

#include "spooler/host_folder.h"
#include "spooler/spooler.h"

namespace hcy::spooler {
namespace {

// Set once by DllMain, before any other thread can call into the library.
HMODULE gHostModule = nullptr;
DWORD gRegistryError = ERROR_NOT_READY;

// GetModuleFileNameW's answer, grown until the whole path fits.
hcy::WideString ModulePath(HMODULE module) {
  std::vector<WCHAR> buffer(MAX_PATH);
  for (;;) {
    DWORD chars = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (chars == 0) return hcy::WideString();
    if (chars < buffer.size()) return hcy::WideString(buffer.data(), chars);
    if (buffer.size() >= 32768) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return hcy::WideString();
    }
    buffer.resize(buffer.size() * 2);
  }
}

DWORD OverrideLocalMachine() {
  hcy::WideString folder = HostFolderPath();
  if (folder.empty())
    return GetLastError() != ERROR_SUCCESS ? GetLastError() : static_cast<DWORD>(ERROR_PATH_NOT_FOUND);
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, SpoolerHostKeyPath(folder).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  // The override keeps a handle of its own; the key stays the process's HKLM until the
  // process ends.
  result = RegOverridePredefKey(HKEY_LOCAL_MACHINE, key);
  RegCloseKey(key);
  return static_cast<DWORD>(result);
}

// GetSystemDirectoryW's protocol over `path`.
DWORD CopyOut(const hcy::WideString& path, LPWSTR buffer, DWORD chars) {
  if (path.empty()) return 0;
  if (!buffer || chars <= path.size()) return static_cast<DWORD>(path.size() + 1);
  path.copy(buffer, path.size());
  buffer[path.size()] = L'\0';
  return static_cast<DWORD>(path.size());
}

}  // namespace

hcy::WideString HostFolderPath() {
  if (!gHostModule) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return hcy::WideString();
  }
  hcy::WideString path = ModulePath(gHostModule);
  size_t separator = path.find_last_of(L"\\/");
  if (separator == hcy::WideString::npos) {
    if (!path.empty()) SetLastError(ERROR_BAD_PATHNAME);
    return hcy::WideString();
  }
  return path.substr(0, separator);
}

hcy::WideString HostSystemFolderPath() {
  hcy::WideString folder = HostFolderPath();
  return folder.empty() ? folder : folder + L"\\System32";
}

DWORD HostRegistryError() { return gRegistryError; }

BOOL HostRegistryReady() {
  if (gRegistryError == ERROR_SUCCESS) return TRUE;
  SetLastError(gRegistryError);
  return FALSE;
}

}  // namespace hcy::spooler

extern "C" DWORD SpoolerHostFolder(LPWSTR buffer, DWORD chars) {
  return hcy::spooler::CopyOut(hcy::spooler::HostFolderPath(), buffer, chars);
}

extern "C" DWORD SpoolerSystemFolder(LPWSTR buffer, DWORD chars) {
  return hcy::spooler::CopyOut(hcy::spooler::HostSystemFolderPath(), buffer, chars);
}

// The registry is overridden here, not on first use: the program's own HKLM calls, and the
// monitor's, may come before any call of the host.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    hcy::spooler::gHostModule = instance;
    hcy::spooler::gRegistryError = hcy::spooler::OverrideLocalMachine();
  }
  return TRUE;
}
