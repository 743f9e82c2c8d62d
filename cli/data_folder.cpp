#include "cli/data_folder.h"

#include "cli/error_text.h"
#include "cli/options.h"
#include "log/data_folder.h"
#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "platform/posix/core/path.h"

namespace hcy::cli {

std::u16string DataFolderWindowsPath() {
  WCHAR folder[DATA_FOLDER_CAPACITY] = {};
  if (!GetDataFolder(folder)) throw CommandError("cannot find the common application-data folder");
  return folder;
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

}  // namespace hcy::cli
