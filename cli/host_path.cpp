// Windows paths on the Linux spooler host: files under the machine root.
#include "cli/data_folder.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "platform/posix/core/path.h"

namespace hcy::cli {

std::string HostPathOf(const hcy::WideString& windowsPath) {
  std::string host;
  DWORD error = hcy::MapWindowsPath(windowsPath.c_str(), &host);
  if (error != ERROR_SUCCESS) {
    throw CommandError("cannot map " + hcy::Narrow(windowsPath) + " into the machine root: " + Win32ErrorText(error));
  }
  return host;
}

}  // namespace hcy::cli
