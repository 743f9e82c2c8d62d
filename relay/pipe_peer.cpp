#include "relay/pipe_peer.h"

#include "common/heap_block.h"

namespace {

// The user of the calling thread's impersonation token, in a block released with
// FreeBlock; null when the thread impersonates nobody or the token cannot be read.
TOKEN_USER* ReadPrintingUser() {
  HANDLE token = nullptr;
  // The access check is made against the process's own identity: the printing user need
  // not be allowed to query the token the spooler gave the thread.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return nullptr;

  TOKEN_USER* user = nullptr;
  DWORD needed = 0;
  if (!GetTokenInformation(token, TokenUser, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
      needed >= sizeof(TOKEN_USER)) {
    user = static_cast<TOKEN_USER*>(AllocZeroed(needed));
    if (user != nullptr && !GetTokenInformation(token, TokenUser, user, needed, &needed)) {
      FreeBlock(user);
      user = nullptr;
    }
  }
  CloseHandle(token);
  return user;
}

}  // namespace

BOOL IsPipeServedByPrintingUser(HANDLE pipe) {
  BOOL sameUser = FALSE;
  TOKEN_USER* user = ReadPrintingUser();
  if (user != nullptr) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &descriptor);
    if (error == ERROR_SUCCESS && owner != nullptr) sameUser = EqualSid(user->User.Sid, owner);
    if (descriptor != nullptr) LocalFree(descriptor);
    FreeBlock(user);
  }
  if (!sameUser) SetLastError(ERROR_ACCESS_DENIED);
  return sameUser;
}
