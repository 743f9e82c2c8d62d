// Access tokens. A token names an account of this machine: a uid, its primary gid and the
// user name. Tokens live in the handle table as HandleKind::Token objects; impersonation and
// process creation take the identity they act as from here.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/core/handle_table.h"

namespace hcy {

struct TokenIdentity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string userName;  // the account's name, or its uid in decimal when it has none
  // Supplementary groups, as a process of this account gets them at log-on.
  std::vector<uint32_t> groups;
};

enum class TokenType { Primary, Impersonation };

struct TokenObject : HandleObject {
  TokenObject() : HandleObject(HandleKind::Token) {}
  TokenIdentity identity;
  TokenType type = TokenType::Primary;
  // For impersonation tokens: the SECURITY_IMPERSONATION_LEVEL they were made with.
  int impersonationLevel = 0;
  // Rights the handle was opened with (TOKEN_* bits, generic rights already mapped).
  DWORD grantedAccess = 0;
  // A token cannot be waited on; as on Windows, a handle without SYNCHRONIZE is refused
  // for the missing right before the object's kind is looked at.
  DWORD Wait(DWORD /*milliseconds*/) override {
    SetLastError((grantedAccess & SYNCHRONIZE) ? DWORD(ERROR_INVALID_HANDLE) : DWORD(ERROR_ACCESS_DENIED));
    return WAIT_FAILED;
  }
};

// The identity the process runs as: its effective uid and gid and its own supplementary
// groups, also while the calling thread impersonates someone.
TokenIdentity ProcessIdentity();
// The account name of a uid from the system's user database.
std::string UserNameOf(uint32_t uid);
// The identity of a local account from the user database: false when there is no account
// of that name.
bool IdentityForUser(const char* userName, TokenIdentity* identity);
// The identity of a uid: its account's when it has one, else the uid in decimal as name,
// the uid as primary gid and no supplementary groups.
TokenIdentity IdentityForUid(uint32_t uid);
// Maps GENERIC_* and MAXIMUM_ALLOWED in a requested access mask to TOKEN_* rights.
DWORD TokenMapAccess(DWORD desiredAccess);
// A new token handle, or null when the handle table is full (last error set).
HANDLE TokenInsert(const TokenIdentity& identity, TokenType type, int impersonationLevel,
                   DWORD grantedAccess);
// The token behind a handle, or null when the handle is no open token.
std::shared_ptr<TokenObject> TokenGet(HANDLE token);

}  // namespace hcy
