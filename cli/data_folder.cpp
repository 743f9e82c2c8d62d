#include "cli/data_folder.h"

#include "cli/error_text.h"
#include "cli/options.h"
#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "platform/posix/core/path.h"

namespace halcyra {

std::u16string DataFolderWindowsPath() {
  PIDLIST_ABSOLUTE list = nullptr;
  HRESULT found = SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_APPDATA, &list);
  if (found < 0) throw CommandError("cannot find the common application-data folder: HRESULT " + std::to_string(found));
  WCHAR path[MAX_PATH] = {};
  BOOL converted = SHGetPathFromIDListW(list, path);
  LPMALLOC malloc = nullptr;
  if (SUCCEEDED(SHGetMalloc(&malloc)) && malloc) {
    malloc->lpVtbl->Free(malloc, list);
    malloc->lpVtbl->Release(malloc);
  }
  if (!converted) throw CommandError("cannot find the common application-data folder");
  std::u16string folder(path);
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder + u"\\Corvantis\\Halcyra";
}

std::string HostPathOf(const std::u16string& windowsPath) {
  std::string host;
  DWORD error = hcy::MapWindowsPath(windowsPath.c_str(), &host);
  if (error != ERROR_SUCCESS) {
    throw CommandError("cannot map " + hcy::Narrow(windowsPath) + " into the machine root: " + Win32ErrorText(error));
  }
  return host;
}

std::u16string JoinWindowsPath(const std::u16string& folder, const std::u16string& name) {
  if (!folder.empty() && folder.back() == u'\\') return folder + name;
  return folder + u"\\" + name;
}

}  // namespace halcyra
