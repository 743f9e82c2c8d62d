#include "platform/posix/security/token.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "platform/platform_test.h"
#include "platform/posix/process/process.h"
#include "platform/posix/security/impersonation.h"
#include "platform/posix/security/sid.h"

namespace hcy {
namespace {

constexpr DWORD kTokenAdjustAll = 0x00E0u;  // TOKEN_ADJUST_PRIVILEGES | _GROUPS | _DEFAULT
constexpr DWORD kTokenRead = STANDARD_RIGHTS_READ | TOKEN_QUERY;
constexpr DWORD kTokenWrite = STANDARD_RIGHTS_WRITE | kTokenAdjustAll;
constexpr DWORD kTokenExecute = READ_CONTROL;

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Writes `header` bytes of fixed record, then the SID, into the caller's block; the record's
// SID pointer (at offset 0 in TOKEN_USER, TOKEN_OWNER and TOKEN_PRIMARY_GROUP) points behind it.
BOOL WriteSidRecord(const SidBuffer& sid, size_t header, LPVOID info, DWORD infoLength,
                    PDWORD returnLength) {
  DWORD needed = DWORD(header + sid.size());
  *returnLength = needed;
  if (!info || infoLength < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* block = static_cast<BYTE*>(info);
  memset(block, 0, header);
  memcpy(block + header, sid.data(), sid.size());
  PSID inside = block + header;
  memcpy(block, &inside, sizeof inside);
  return TRUE;
}

// Looks an account up by name (when `name` is set) or by uid. `use` sees the entry while
// its scratch storage lives; false when there is no such account.
template <typename Use>
bool WithAccount(const char* name, uint32_t uid, const Use& use) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(suggested > 0 ? size_t(suggested) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  for (;;) {
    int error = name ? getpwnam_r(name, &entry, scratch.data(), scratch.size(), &found)
                     : getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found);
    if (error != ERANGE) break;
    scratch.resize(scratch.size() * 2);
  }
  if (!found) return false;
  use(*found);
  return true;
}

// The groups a log-on of the account gives: its primary group and every group that lists
// it as a member.
std::vector<uint32_t> AccountGroups(const char* name, uint32_t gid) {
  std::vector<gid_t> groups(32);
  for (;;) {
    int count = int(groups.size());
    if (getgrouplist(name, gid, groups.data(), &count) >= 0) {
      groups.resize(size_t(count));
      break;
    }
    // Too small: count now holds the number needed.
    groups.resize(size_t(count) > groups.size() ? size_t(count) : groups.size() * 2);
  }
  return std::vector<uint32_t>(groups.begin(), groups.end());
}

TokenIdentity IdentityOf(const struct passwd& entry) {
  TokenIdentity identity;
  identity.uid = entry.pw_uid;
  identity.gid = entry.pw_gid;
  identity.userName = entry.pw_name;
  identity.groups = AccountGroups(entry.pw_name, entry.pw_gid);
  return identity;
}

}  // namespace

bool IdentityForUser(const char* userName, TokenIdentity* identity) {
  return WithAccount(userName, 0, [identity](const struct passwd& entry) { *identity = IdentityOf(entry); });
}

TokenIdentity IdentityForUid(uint32_t uid) {
  TokenIdentity identity;
  bool known =
      WithAccount(nullptr, uid, [&identity](const struct passwd& entry) { identity = IdentityOf(entry); });
  if (!known) {
    identity.uid = uid;
    identity.gid = uid;
    identity.userName = std::to_string(uid);
  }
  return identity;
}

std::string UserNameOf(uint32_t uid) {
  std::string name = std::to_string(uid);
  WithAccount(nullptr, uid, [&name](const struct passwd& entry) { name = entry.pw_name; });
  return name;
}

TokenIdentity ProcessIdentity() {
  TokenIdentity identity;
  identity.uid = geteuid();
  identity.gid = getegid();
  identity.userName = UserNameOf(identity.uid);
  identity.groups = ProcessSupplementaryGroups();
  return identity;
}

DWORD TokenMapAccess(DWORD desiredAccess) {
  DWORD mapped = desiredAccess & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL |
                                   MAXIMUM_ALLOWED);
  if (desiredAccess & GENERIC_READ) mapped |= kTokenRead;
  if (desiredAccess & GENERIC_WRITE) mapped |= kTokenWrite;
  if (desiredAccess & GENERIC_EXECUTE) mapped |= kTokenExecute;
  if (desiredAccess & (GENERIC_ALL | MAXIMUM_ALLOWED)) mapped |= TOKEN_ALL_ACCESS;
  return mapped;
}

HANDLE TokenInsert(const TokenIdentity& identity, TokenType type, int impersonationLevel,
                   DWORD grantedAccess) {
  auto token = std::make_shared<TokenObject>();
  token->identity = identity;
  token->type = type;
  token->impersonationLevel = impersonationLevel;
  token->grantedAccess = grantedAccess;
  return HandleInsert(std::move(token));
}

std::shared_ptr<TokenObject> TokenGet(HANDLE token) {
  return HandleGetAs<TokenObject>(token, HandleKind::Token);
}

}  // namespace hcy

extern "C" HANDLE WINAPI GetCurrentProcess(void) { return hcy::kCurrentProcess; }

namespace hcy {
namespace {

// The identity of the process behind a handle: this process's own for the pseudo handle
// or its own id, else the account the kernel records for that process. A Win32 error code.
DWORD IdentityOfProcess(HANDLE process, TokenIdentity* identity) {
  if (process == kCurrentProcess) {
    *identity = ProcessIdentity();
    return ERROR_SUCCESS;
  }
  std::shared_ptr<ProcessRecord> record =
      ProcessRecordFor(process, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION);
  if (!record) return GetLastError();
  // The kernel's record of this process would show a thread's impersonation groups.
  if (record->pid == getpid()) {
    *identity = ProcessIdentity();
    return ERROR_SUCCESS;
  }
  DWORD error = ProcessAccount(*record, &identity->uid, &identity->gid, &identity->groups);
  if (error != ERROR_SUCCESS) return error;
  identity->userName = UserNameOf(identity->uid);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace hcy

// Every token grants its user and root full access, so the token of any process that the
// handle may query can be opened.
extern "C" BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  hcy::TokenIdentity identity;
  DWORD error = hcy::IdentityOfProcess(process, &identity);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  HANDLE opened = hcy::TokenInsert(identity, hcy::TokenType::Primary, 0, hcy::TokenMapAccess(desiredAccess));
  if (!opened) return FALSE;
  *token = opened;
  return TRUE;
}

extern "C" BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass,
                                           LPVOID info, DWORD infoLength, PDWORD returnLength) {
  auto object = hcy::TokenGet(token);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!returnLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(object->grantedAccess & TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  switch (infoClass) {
    case TokenUser:
      return hcy::WriteSidRecord(hcy::SidForUser(object->identity.uid), sizeof(TOKEN_USER), info,
                                 infoLength, returnLength);
    case TokenOwner:
      return hcy::WriteSidRecord(hcy::SidDefaultOwner(object->identity.uid), sizeof(TOKEN_OWNER), info,
                                 infoLength, returnLength);
    case TokenPrimaryGroup:
      return hcy::WriteSidRecord(hcy::SidForGroup(object->identity.gid),
                                 sizeof(TOKEN_PRIMARY_GROUP), info, infoLength, returnLength);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

// The copy may lower an impersonation token's level but never raise it, and only a token
// that may impersonate (SecurityImpersonation or above) can become a primary token. The
// security attributes' descriptor is not applied: a token's access is its handle's.
extern "C" BOOL WINAPI DuplicateTokenEx(HANDLE existing, DWORD desiredAccess,
                                        LPSECURITY_ATTRIBUTES /*security*/,
                                        SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type,
                                        PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  auto source = hcy::TokenGet(existing);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(source->grantedAccess & TOKEN_DUPLICATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (level < SecurityAnonymous || level > SecurityDelegation ||
      (type != TokenPrimary && type != TokenImpersonation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (source->type == hcy::TokenType::Impersonation) {
    int needed = type == TokenPrimary ? int(SecurityImpersonation) : int(level);
    if (source->impersonationLevel < needed) {
      SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
      return FALSE;
    }
  }
  // Zero asks for the rights of the existing handle.
  DWORD access = desiredAccess == 0 ? source->grantedAccess : hcy::TokenMapAccess(desiredAccess);
  bool primary = type == TokenPrimary;
  HANDLE copy = hcy::TokenInsert(source->identity,
                                 primary ? hcy::TokenType::Primary : hcy::TokenType::Impersonation,
                                 primary ? 0 : int(level), access);
  if (!copy) return FALSE;
  *token = copy;
  return TRUE;
}

namespace {

BOOL InsertAccountToken(const hcy::TokenIdentity& identity, HANDLE* token) {
  HANDLE opened = hcy::TokenInsert(identity, hcy::TokenType::Primary, 0, TOKEN_ALL_ACCESS);
  if (!opened) return FALSE;
  *token = opened;
  return TRUE;
}

}  // namespace

extern "C" BOOL PlatformTokenForUser(const char* userName, HANDLE* token) {
  if (!userName || !token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  hcy::TokenIdentity identity;
  if (!hcy::IdentityForUser(userName, &identity)) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  return InsertAccountToken(identity, token);
}

extern "C" BOOL PlatformTokenForUid(DWORD uid, HANDLE* token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  return InsertAccountToken(hcy::IdentityForUid(uid), token);
}
