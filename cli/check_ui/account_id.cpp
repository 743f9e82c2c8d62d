/*
 * Names accounts by user id on Linux: the id comes from /proc for a given process and from geteuid
 * for this one, and the passwd database turns it into a readable name.
 */
#include "cli/check_ui/account_id.h"

#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>

namespace hcy::cli {

AccountId ProcessAccount(DWORD pid) {
  // The "Uid:" line's second field is the effective user id.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long real = 0;
    unsigned long long effective = 0;
    if (sscanf(line.c_str(), "Uid: %llu %llu", &real, &effective) == 2) return static_cast<long long>(effective);
  }
  // Also reached when the process has ended: the file does not open, so the loop reads no line.
  return -1;
}

AccountId OwnAccount() { return static_cast<long long>(geteuid()); }

std::string AccountText(const AccountId& uid) {
  if (uid < 0) return "unknown";
  std::string text = "uid " + std::to_string(uid);
  if (const passwd* account = getpwuid(static_cast<uid_t>(uid))) text += std::string(" (") + account->pw_name + ")";
  return text;
}

}  // namespace hcy::cli
