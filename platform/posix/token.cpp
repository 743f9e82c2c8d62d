#include "platform/posix/token.h"

#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/sid.h"

namespace hcy {
namespace {

constexpr DWORD kTokenAdjustAll = 0x00E0u;  // TOKEN_ADJUST_PRIVILEGES | _GROUPS | _DEFAULT
constexpr DWORD kTokenRead = STANDARD_RIGHTS_READ | TOKEN_QUERY;
constexpr DWORD kTokenWrite = STANDARD_RIGHTS_WRITE | kTokenAdjustAll;
constexpr DWORD kTokenExecute = READ_CONTROL;

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Writes `header` bytes of fixed record, then the SID, into the caller's block; the record's
// SID pointer (at offset 0 in both TOKEN_USER and TOKEN_PRIMARY_GROUP) points behind it.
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

}  // namespace

std::string UserNameOf(uint32_t uid) {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(suggested > 0 ? size_t(suggested) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == ERANGE) {
    scratch.resize(scratch.size() * 2);
  }
  return found ? std::string(found->pw_name) : std::to_string(uid);
}

TokenIdentity ProcessIdentity() {
  TokenIdentity identity;
  identity.uid = geteuid();
  identity.gid = getegid();
  identity.userName = UserNameOf(identity.uid);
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

// Only the calling process's own token can be opened: the pseudo handle, as every caller
// of this layer uses it.
extern "C" BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (process != hcy::kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HANDLE opened = hcy::TokenInsert(hcy::ProcessIdentity(), hcy::TokenType::Primary, 0,
                                   hcy::TokenMapAccess(desiredAccess));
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
    case TokenPrimaryGroup:
      return hcy::WriteSidRecord(hcy::SidForGroup(object->identity.gid),
                                 sizeof(TOKEN_PRIMARY_GROUP), info, infoLength, returnLength);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}
