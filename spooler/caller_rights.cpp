#include "spooler/caller_rights.h"

#include <vector>

namespace hcy::spooler {
namespace {

#if defined(_WIN32)
// On Windows the host serves the account that runs it, as the system's spooler serves a
// local user's own machine: the process's account holds the rights. No elevation is asked
// for; the host's state is that account's own folder and registry.
bool HoldsRights(PSID user) {
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process)) return false;
  DWORD bytes = 0;
  GetTokenInformation(process, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> info(bytes);
  bool same = bytes >= sizeof(TOKEN_USER) && GetTokenInformation(process, TokenUser, info.data(), bytes, &bytes) &&
              EqualSid(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, user);
  CloseHandle(process);
  return same;
}
#else
// LocalSystem is root.
bool HoldsRights(PSID user) { return IsWellKnownSid(user, WinLocalSystemSid); }
#endif

}  // namespace

bool CallerIsAdministrator() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  }
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> info(bytes);
  bool holds = bytes >= sizeof(TOKEN_USER) && GetTokenInformation(token, TokenUser, info.data(), bytes, &bytes) &&
               HoldsRights(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid);
  CloseHandle(token);
  return holds;
}

}  // namespace hcy::spooler
