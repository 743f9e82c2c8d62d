// The UI program's account log folders on the Linux spooler host: a SID names a uid of the
// host, and the folder must be owned by that uid.
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/data_folder.h"
#include "cli/log_files.h"

namespace hcy::cli {
namespace {

// The uid of the account whose SID text names a log folder (LocalSystem is
// root).
std::optional<uid_t> UidOfSid(const std::string& sid) {
  if (sid == "S-1-5-18") return 0;
  const std::string prefix = "S-1-5-21-0-0-0-";
  std::string digits = sid.substr(std::min(sid.size(), prefix.size()));
  if (sid.rfind(prefix, 0) != 0 || digits.empty() || digits.size() > 10 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  unsigned long long uid = std::stoull(digits);
  if (uid > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uid_t>(uid);
}

}  // namespace

int PrintAccountLogs(const std::string& day) {
  namespace fs = std::filesystem;
  hcy::WideString data = DataFolderWindowsPath();
  std::error_code error;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(HostPathOf(data), error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("UI-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  int printed = 0;
  for (const std::string& name : names) {
    std::optional<uid_t> uid = UidOfSid(name.substr(3));
    if (!uid) continue;
    hcy::WideString folder = JoinWindowsPath(data, hcy::Wide(name));
    struct stat status {};
    if (lstat(HostPathOf(folder).c_str(), &status) != 0) continue;
    if (!S_ISDIR(status.st_mode) || status.st_uid != *uid) {
      fprintf(stderr,
              "halcyra: %s is not a folder of the account it is named for; not "
              "shown (remove it)\n",
              hcy::Narrow(folder).c_str());
      continue;
    }
    hcy::WideString file = JoinWindowsPath(folder, hcy::Wide("zolUI_" + day + ".log"));
    struct stat fileStatus {};
    if (lstat(HostPathOf(file).c_str(), &fileStatus) != 0 || !S_ISREG(fileStatus.st_mode)) continue;
    const passwd* account = getpwuid(*uid);
    std::string who = account ? account->pw_name : "uid " + std::to_string(*uid);
    printf("==> %s (%s) <==\n", hcy::Narrow(file).c_str(), who.c_str());
    fflush(stdout);
    if (PrintLogFile(file)) ++printed;
  }
  return printed;
}

}  // namespace hcy::cli
