#include "cli/account_access.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "cli/error_text.h"
#include "cli/options.h"
#include "platform/platform_test.h"

namespace hcy::cli {

Account::Account(const std::string& name) : name_(name) {
  if (!PlatformTokenForUser(name.c_str(), &token_)) {
    DWORD error = GetLastError();
    token_ = nullptr;
    throw CommandError("no user account \"" + name + "\": " + Win32ErrorText(error));
  }
}

Account::~Account() {
  if (token_) CloseHandle(token_);
}

ActingAs::ActingAs(const Account& account) {
  if (!ImpersonateLoggedOnUser(account.token())) {
    throw CommandError("cannot act as \"" + account.name() + "\": " + Win32ErrorText(GetLastError()));
  }
}

ActingAs::~ActingAs() { RevertToSelf(); }

std::optional<std::string> FirstUnreachableFolder(const std::string& path) {
  // Resolving "<folder>/." needs the right to enter every folder on the way and the folder
  // itself; the file-system ids of the thread decide, as for any open.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string folder = end == std::string::npos ? path : path.substr(0, end);
    if (folder.empty()) folder = "/";
    int fd = open((folder + "/.").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
    } else if (errno == EACCES || errno == EPERM) {
      return folder;
    }
    if (end == std::string::npos) return std::nullopt;
  }
}

}  // namespace hcy::cli
