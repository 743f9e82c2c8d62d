#include "cli/account_access.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "cli/data_folder.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "platform/platform_test.h"

namespace hcy::cli {

// Only root may act as another account: the spooler impersonates the job's user.
std::string ActingAsOthersRefusal() { return geteuid() == 0 ? "" : "--user needs root"; }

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

// A job run as the account needs of the machine root: the root, its named objects (the UI
// program's pipe and mutexes) and the product data folder where the job is filed.
std::optional<std::string> MachineRootObstacleFor(const Account& account) {
  namespace fs = std::filesystem;
  const std::string root = fs::absolute(PlatformMachineRoot()).lexically_normal().string();
  const std::pair<std::string, std::string> needed[] = {
      {"the machine root", root},
      {"its named objects", root + "/objects/pipe"},
      {"its named objects", root + "/objects/Global"},
      {"the product data folder",
       fs::absolute(HostPathOf(DataFolderWindowsPath() + HCY_TEXT("\\Jobs"))).lexically_normal().string()},
  };
  ActingAs acting(account);
  for (const auto& [what, path] : needed) {
    if (std::optional<std::string> folder = FirstUnreachableFolder(path)) {
      return *folder + ", on the way to " + what + " " + path;
    }
  }
  return std::nullopt;
}

void CheckAccountReachesMachineRoot(const Account& account) {
  if (std::optional<std::string> obstacle = MachineRootObstacleFor(account)) {
    throw CommandError(
        "the account \"" + account.name() + "\" cannot enter " + *obstacle +
        "; the job and its UI program run as that account: use a machine root it can reach (--root DIR)");
  }
}

}  // namespace hcy::cli
