#include "log/data_folder.h"

#include "common/bounded_format.h"
#include "common/bounded_string.h"
#include "monitor/monitor_globals.h"

namespace {

const UINT kMakerFolderText = 101;
const UINT kProductFolderText = 102;
const size_t kFolderNameCapacity = 260;

}  // namespace

BOOL GetLocalPath(LPWSTR path) {
  LPMALLOC allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return FALSE;

  PIDLIST_ABSOLUTE items = nullptr;
  BOOL stored = FALSE;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_APPDATA, &items))) {
    stored = SHGetPathFromIDListW(items, path);
    allocator->Free(items);
  }
  allocator->Release();
  return stored;
}

DataFolderResult FormDataFolder(LPWSTR folder, size_t capacity) {
  WCHAR common[LOCAL_PATH_CAPACITY] = {};
  if (!GetLocalPath(common)) return DATA_FOLDER_NO_LOCAL_PATH;

  DWORD length = 0;
  if (FAILED(BoundedLength(common, LOCAL_PATH_CAPACITY, &length))) return DATA_FOLDER_LOCAL_TOO_LONG;
  if (length > 0 && common[length - 1] == HCY_TEXT('\\')) common[length - 1] = 0;

  WCHAR maker[kFolderNameCapacity] = {};
  WCHAR product[kFolderNameCapacity] = {};
  LoadStringW(gModuleHandle, kMakerFolderText, maker, static_cast<int>(kFolderNameCapacity));
  LoadStringW(gModuleHandle, kProductFolderText, product, static_cast<int>(kFolderNameCapacity));

  // A cut path is kept: it names no existing folder, so its use fails where it is opened.
  BoundedFormat(folder, capacity, HCY_TEXT("%ws\\%ws\\%ws"), common, maker, product);
  return DATA_FOLDER_FORMED;
}

BOOL GetDataFolder(LPWSTR folder) {
  return FormDataFolder(folder, DATA_FOLDER_CAPACITY) == DATA_FOLDER_FORMED;
}
