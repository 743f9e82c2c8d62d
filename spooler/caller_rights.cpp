#include "spooler/caller_rights.h"

#include <vector>

namespace hcy::spooler {

bool CallerIsAdministrator() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  }
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> info(bytes);
  bool system = bytes >= sizeof(TOKEN_USER) && GetTokenInformation(token, TokenUser, info.data(), bytes, &bytes) &&
                IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, WinLocalSystemSid);
  CloseHandle(token);
  return system;
}

}  // namespace hcy::spooler
