#include "platform/posix/security/impersonation.h"

#include <errno.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/faults/call_faults.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/security/id_syscalls.h"

namespace hcy {
namespace {

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

static_assert(sizeof(gid_t) == sizeof(uint32_t), "group lists pass straight to the kernel");

struct Impersonation {
  bool active = false;
  TokenIdentity identity;
  int level = 0;
  // Whether the thread's file-system ids and groups were switched to the identity's, and
  // the groups the thread had before.
  bool switched = false;
  std::vector<uint32_t> ownGroups;
};

thread_local Impersonation t_impersonation;

std::vector<uint32_t> CurrentThreadGroups() {
  int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? size_t(count) : 0);
  if (count > 0) {
    count = getgroups(count, groups.data());
    groups.resize(count > 0 ? size_t(count) : 0);
  }
  return std::vector<uint32_t>(groups.begin(), groups.end());
}

// glibc's setgroups changes the groups of every thread of the process; the system call
// itself changes the calling thread's only. Returns 0 or an errno value.
int SetThreadGroups(const std::vector<uint32_t>& groups) {
  return syscall(kSetGroupsCall, groups.size(), groups.data()) == 0 ? 0 : errno;
}

// setfsuid and setfsgid report no errors; asking a second time tells whether the first
// took effect. Both act on the calling thread only.
bool SetFileSystemUid(uint32_t uid) {
  setfsuid(uid_t(uid));
  return setfsuid(uid_t(uid)) == int(uid);
}

bool SetFileSystemGid(uint32_t gid) {
  setfsgid(gid_t(gid));
  return setfsgid(gid_t(gid)) == int(gid);
}

// Back to the process's own identity. The uid goes first: it brings back the file
// capabilities that a non-root file-system uid had taken from the thread.
void RestoreOwnIdentity(Impersonation& state) {
  if (!state.switched) return;
  SetFileSystemUid(uint32_t(geteuid()));
  SetFileSystemGid(uint32_t(getegid()));
  SetThreadGroups(state.ownGroups);
  state.switched = false;
}

// Switches the thread to `identity`: groups, then the gid, then the uid (the uid last, as
// a non-root file-system uid takes away the thread's file capabilities). Returns a Win32
// error code; on failure the thread keeps its own identity.
DWORD SwitchIdentity(Impersonation& state, const TokenIdentity& identity) {
  if (!state.switched) state.ownGroups = CurrentThreadGroups();
  int error = SetThreadGroups(identity.groups);
  bool switched = error == 0 && SetFileSystemGid(identity.gid) && SetFileSystemUid(identity.uid);
  state.switched = true;  // whatever changed is undone by the restore below
  if (switched) return ERROR_SUCCESS;
  RestoreOwnIdentity(state);
  return Win32ErrorFromErrno(error ? error : EPERM);
}

// Makes the calling thread act for `identity`. Only root can switch the thread's identity
// here; any other process impersonates without it, as the impersonation of a token it was
// given, so the token's user is still what OpenThreadToken reports.
DWORD Impersonate(const TokenIdentity& identity, int level) {
  Impersonation& state = t_impersonation;
  if (ProcessCanSwitchIdentity()) {
    DWORD error = SwitchIdentity(state, identity);
    if (error != ERROR_SUCCESS) {
      state.active = false;
      return error;
    }
  }
  state.active = true;
  state.identity = identity;
  state.level = level;
  return ERROR_SUCCESS;
}

void StopImpersonating() {
  Impersonation& state = t_impersonation;
  RestoreOwnIdentity(state);
  state.active = false;
  state.identity = TokenIdentity();
  state.level = 0;
}

// Only the calling thread's impersonation is known here, and its pseudo handle names it.
// The thread handles this layer hands out belong to the main threads of started processes,
// whose tokens live in those processes.
DWORD CheckCallingThread(HANDLE thread) {
  if (thread == kCurrentThread) return ERROR_SUCCESS;
  if (HandleGet(thread, HandleKind::Thread)) return ERROR_NOT_SUPPORTED;
  return ERROR_INVALID_HANDLE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

bool ProcessCanSwitchIdentity() { return geteuid() == 0; }

std::vector<uint32_t> ProcessSupplementaryGroups() {
  const Impersonation& state = t_impersonation;
  return state.switched ? state.ownGroups : CurrentThreadGroups();
}

}  // namespace hcy

extern "C" HANDLE WINAPI GetCurrentThread(void) { return hcy::kCurrentThread; }

// The access check for opening the token would be made against the process's identity
// when `openAsSelf` is set, else the impersonated user's; every token of this layer grants
// its user and the process full access, so both give the same result.
extern "C" BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL /*openAsSelf*/,
                                       PHANDLE token) {
  if (!token) return hcy::Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  DWORD error = hcy::CheckCallingThread(thread);
  if (error != ERROR_SUCCESS) return hcy::Fail(error);
  const hcy::Impersonation& state = hcy::t_impersonation;
  if (!state.active) return hcy::Fail(ERROR_NO_TOKEN);
  HANDLE opened = hcy::TokenInsert(state.identity, hcy::TokenType::Impersonation, state.level,
                                   hcy::TokenMapAccess(desiredAccess));
  if (!opened) return FALSE;
  *token = opened;
  return TRUE;
}

// A primary token is impersonated at SecurityImpersonation level; an impersonation token at
// its own level, which must allow impersonation.
extern "C" BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token) {
  auto object = hcy::TokenGet(token);
  if (!object) return hcy::Fail(ERROR_INVALID_HANDLE);
  bool primary = object->type == hcy::TokenType::Primary;
  DWORD needed = TOKEN_QUERY | (primary ? TOKEN_DUPLICATE : TOKEN_IMPERSONATE);
  if ((object->grantedAccess & needed) != needed) return hcy::Fail(ERROR_ACCESS_DENIED);
  int level = primary ? int(SecurityImpersonation) : object->impersonationLevel;
  if (level < int(SecurityImpersonation)) return hcy::Fail(ERROR_BAD_IMPERSONATION_LEVEL);
  DWORD error = hcy::Impersonate(object->identity, level);
  if (error != ERROR_SUCCESS) return hcy::Fail(error);
  return TRUE;
}

// A null token ends the thread's impersonation; otherwise it must be an impersonation token
// opened with TOKEN_IMPERSONATE.
extern "C" BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token) {
  if (hcy::CallFails(PLATFORM_CALLS_THREAD_TOKEN, "SetThreadToken", HCY_CALLER)) return FALSE;
  if (thread) {
    DWORD error = hcy::CheckCallingThread(*thread);
    if (error != ERROR_SUCCESS) return hcy::Fail(error);
  }
  if (!token) {
    hcy::StopImpersonating();
    return TRUE;
  }
  auto object = hcy::TokenGet(token);
  if (!object) return hcy::Fail(ERROR_INVALID_HANDLE);
  if (!(object->grantedAccess & TOKEN_IMPERSONATE)) return hcy::Fail(ERROR_ACCESS_DENIED);
  if (object->type != hcy::TokenType::Impersonation) return hcy::Fail(ERROR_BAD_TOKEN_TYPE);
  if (object->impersonationLevel < int(SecurityImpersonation)) {
    return hcy::Fail(ERROR_BAD_IMPERSONATION_LEVEL);
  }
  DWORD error = hcy::Impersonate(object->identity, object->impersonationLevel);
  if (error != ERROR_SUCCESS) return hcy::Fail(error);
  return TRUE;
}

extern "C" BOOL WINAPI RevertToSelf(void) {
  hcy::StopImpersonating();
  return TRUE;
}
