// Acting as another account on Windows: a job runs as the account that prints it, since
// a token of another account needs that account's password.
#include "cli/account_access.h"
#include "cli/error_text.h"
#include "cli/options.h"

namespace hcy::cli {

std::string ActingAsOthersRefusal() {
  return "--user is not available on Windows: a job runs as the account that prints it (run halcyra as that "
         "account)";
}

Account::Account(const std::string& name) : name_(name) { throw CommandError(ActingAsOthersRefusal()); }

Account::~Account() {
  if (token_) CloseHandle(token_);
}

ActingAs::ActingAs(const Account& account) {
  if (!ImpersonateLoggedOnUser(account.token())) {
    throw CommandError("cannot act as \"" + account.name() + "\": " + Win32ErrorText(GetLastError()));
  }
}

ActingAs::~ActingAs() { RevertToSelf(); }

void CheckAccountReachesMachineRoot(const Account&) {}

}  // namespace hcy::cli
