#include "ui/ui_settings.h"


namespace hcy::ui {
namespace {

WideText CommonAppDataFolder() {
  LPMALLOC allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return HCY_TEXT("");
  WideText folder;
  PIDLIST_ABSOLUTE list = nullptr;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_APPDATA, &list)) && list != nullptr) {
    WCHAR path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(list, path)) folder = path;
    allocator->Free(list);
  }
  allocator->Release();
  return folder;
}

}  // namespace

WideText ResolveDataFolder(const WideText& given) {
  WideText folder = given;
  if (folder.empty()) {
    folder = CommonAppDataFolder();
    if (folder.empty()) return folder;
    if (folder.back() == HCY_TEXT('\\')) folder.pop_back();
    return folder + HCY_TEXT("\\Corvantis\\Halcyra");
  }
  if (folder.size() > 1 && folder.back() == HCY_TEXT('\\')) folder.pop_back();
  return folder;
}

DWORD ConnectTimeoutMs() {
  DWORD seconds = kDefaultConnectTimeoutSeconds;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key, kConnectTimeoutValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value && value > 0) {
      seconds = value;
    }
    RegCloseKey(key);
  }
  if (seconds > 0xFFFFFFFFu / 1000) seconds = 0xFFFFFFFFu / 1000;
  return seconds * 1000;
}

}  // namespace hcy::ui
