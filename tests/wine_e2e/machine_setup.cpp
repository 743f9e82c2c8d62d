#include "tests/wine_e2e/machine_setup.h"

#include <shlobj.h>

namespace {

const wchar_t kMonitorsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
const wchar_t kProductKey[] = L"SOFTWARE\\Corvantis\\Halcyra";

LONG SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring ModulePath(const wchar_t* name) {
  HMODULE module = GetModuleHandleW(name);
  if (module == nullptr) return L"";
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, length);
}

bool IsTestBuild(const wchar_t* name, const char* testCall) {
  HMODULE module = GetModuleHandleW(name);
  return module != nullptr && GetProcAddress(module, testCall) != nullptr;
}

bool InFolder(const std::wstring& file, const std::wstring& folder) {
  size_t slash = file.find_last_of(L'\\');
  return slash != std::wstring::npos && lstrcmpiW(file.substr(0, slash).c_str(), folder.c_str()) == 0;
}

std::wstring CommonAppData() {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path))) return L"";
  std::wstring folder = path;
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

bool InstallUiProgram(const std::wstring& from, DWORD connectTimeoutSeconds, Findings* findings) {
  wchar_t programFiles[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles))) {
    findings->Check(false, "the Program Files folder is known");
    return false;
  }
  std::wstring install = std::wstring(programFiles) + L"\\Corvantis\\Halcyra";
  int created = SHCreateDirectoryExW(nullptr, install.c_str(), nullptr);
  bool copied = (created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS) &&
                CopyFileW((from + L"\\zolMonitorUI.exe").c_str(), (install + L"\\zolMonitorUI.exe").c_str(), FALSE);
  findings->Check(copied, "zolMonitorUI.exe installed in " + Narrow(install));
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (error == ERROR_SUCCESS) {
    error = SetText(key, L"InstallDir", install);
    if (error == ERROR_SUCCESS) {
      error = RegSetValueExW(key, L"UIConnectTimeout", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&connectTimeoutSeconds), sizeof connectTimeoutSeconds);
    }
    RegCloseKey(key);
  }
  findings->Check(error == ERROR_SUCCESS,
                  "InstallDir and UIConnectTimeout written under HKLM\\SOFTWARE\\Corvantis\\Halcyra");
  return copied && error == ERROR_SUCCESS;
}

HKEY MonitorRegistryRoot(const wchar_t* monitorName, const wchar_t* port, Findings* findings) {
  std::wstring path = std::wstring(kMonitorsKey) + L"\\" + monitorName;
  HKEY root = nullptr;
  LONG error =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
  HKEY ports = nullptr;
  if (error == ERROR_SUCCESS) {
    error = RegCreateKeyExW(root, L"Ports", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &ports, nullptr);
  }
  if (error == ERROR_SUCCESS) {
    error = SetText(ports, port, L"");
    RegCloseKey(ports);
  }
  findings->Check(error == ERROR_SUCCESS, "port " + Narrow(port) + " stored in the monitor's Ports key");
  if (error != ERROR_SUCCESS && root != nullptr) {
    RegCloseKey(root);
    root = nullptr;
  }
  return root;
}
