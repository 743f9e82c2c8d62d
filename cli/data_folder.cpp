#include "cli/data_folder.h"

#include "cli/error_text.h"
#include "cli/options.h"
#include "log/data_folder.h"
#include "platform/platform.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {

hcy::WideString DataFolderWindowsPath() {
  WCHAR folder[DATA_FOLDER_CAPACITY] = {};
  if (!GetDataFolder(folder)) throw CommandError("cannot find the common application-data folder");
  return folder;
}

hcy::WideString JoinWindowsPath(const hcy::WideString& folder, const hcy::WideString& name) {
  if (!folder.empty() && folder.back() == HCY_TEXT('\\')) return folder + name;
  return folder + HCY_TEXT("\\") + name;
}

}  // namespace hcy::cli
