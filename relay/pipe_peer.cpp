#include "relay/pipe_peer.h"

#include "common/heap_block.h"
#include "common/thread_impersonation.h"

namespace {

// The TokenUser record of `token`, in a block released with FreeBlock; null when it
// cannot be read.
TOKEN_USER* ReadTokenUser(HANDLE token) {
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
  return user;
}

// The user of the calling thread's impersonation token; null when the thread impersonates
// nobody or the token cannot be read.
TOKEN_USER* ReadPrintingUser() {
  HANDLE token = nullptr;
  // The access check is made against the process's own identity: the printing user need
  // not be allowed to query the token the spooler gave the thread.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return nullptr;
  TOKEN_USER* user = ReadTokenUser(token);
  CloseHandle(token);
  return user;
}

// The user of the token of the process that serves `pipe`; null when it cannot be read.
TOKEN_USER* ReadServerUser(HANDLE pipe) {
  ULONG serverId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverId) || serverId == 0) return nullptr;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
  if (process == nullptr) return nullptr;
  TOKEN_USER* user = nullptr;
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    user = ReadTokenUser(token);
    CloseHandle(token);
  }
  CloseHandle(process);
  return user;
}

}  // namespace

BOOL IsPipeServedByPrintingUser(HANDLE pipe) {
  TOKEN_USER* user = ReadPrintingUser();
  if (user == nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  HANDLE impersonation = SuspendImpersonation();
  TOKEN_USER* server = ReadServerUser(pipe);
  BOOL resumed = ResumeImpersonation(impersonation);
  DWORD resumeError = GetLastError();

  BOOL sameUser = resumed && server != nullptr && EqualSid(user->User.Sid, server->User.Sid);
  if (server != nullptr) FreeBlock(server);
  FreeBlock(user);
  if (!sameUser) SetLastError(resumed ? DWORD(ERROR_ACCESS_DENIED) : resumeError);
  return sameUser;
}
