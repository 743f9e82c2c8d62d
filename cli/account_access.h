// What the command checks with the rights of the account a job runs as, before it asks the
// spooler to run the job as that account.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace hcy::cli {

// Why this process may not run a job as another account (print --user), or "" when it may:
// on Linux only root may; on Windows no process may, as another account's token needs its
// password.
std::string ActingAsOthersRefusal();

// A local account by name and its token. CommandError when there is no such account.
class Account {
 public:
  explicit Account(const std::string& name);
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  const std::string& name() const { return name_; }
  HANDLE token() const { return token_; }

 private:
  std::string name_;
  HANDLE token_ = nullptr;
};

// Makes the calling thread act with the account's rights (files are opened as that
// account) until destroyed. CommandError when the thread cannot impersonate it.
class ActingAs {
 public:
  explicit ActingAs(const Account& account);
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
};

// The first folder on the way to the host folder `path` (from "/" down, `path` itself
// last) that the calling thread may not enter, or nullopt. Folders that do not exist are
// no obstacle: whoever needs them makes them.
std::optional<std::string> FirstUnreachableFolder(const std::string& path);

// What a job run as `account` needs of the machine root in use (the root, its named
// objects, the product data folder's Jobs): nullopt when the account may enter every
// folder on the way, else "F, on the way to WHAT PATH" for the first folder F it may not
// enter. Linux only.
std::optional<std::string> MachineRootObstacleFor(const Account& account);

// CommandError naming that folder (nothing to check on Windows, where no Account can be
// made).
void CheckAccountReachesMachineRoot(const Account& account);

}  // namespace hcy::cli
