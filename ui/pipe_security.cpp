#include "ui/pipe_security.h"

namespace hcy::ui {

#if defined(_WIN32)

LPSECURITY_ATTRIBUTES PipeOwnedByThisAccount(PipeSecurity* security) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  bool read = false;
  if (needed >= sizeof(TOKEN_USER)) {
    security->user.resize(needed);
    read = GetTokenInformation(token, TokenUser, security->user.data(), needed, &needed) != FALSE;
  }
  CloseHandle(token);
  if (!read) return nullptr;
  PSID user = reinterpret_cast<TOKEN_USER*>(security->user.data())->User.Sid;
  if (!InitializeSecurityDescriptor(&security->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&security->descriptor, user, FALSE)) {
    return nullptr;
  }
  security->attributes.nLength = sizeof security->attributes;
  security->attributes.lpSecurityDescriptor = &security->descriptor;
  security->attributes.bInheritHandle = FALSE;
  return &security->attributes;
}

#else

LPSECURITY_ATTRIBUTES PipeOwnedByThisAccount(PipeSecurity* /*security*/) { return nullptr; }

#endif

}  // namespace hcy::ui
