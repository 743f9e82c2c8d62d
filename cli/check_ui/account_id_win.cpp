/*
 * Names accounts by the string form of their SID on Windows. A process handle leads to its token
 * and the token to its user; a step that fails yields the empty string, which stands for an
 * unknown account. AccountText goes the other way, from the string back to a SID, to look up a
 * name to show.
 */
#include "cli/check_ui/account_id.h"
#include "platform/platform_cxx.h"

// The SDDL conversions need the system's headers, which platform.h brings, before them.
#include <sddl.h>

namespace hcy::cli {
namespace {

// The string form of the user SID of `token`; empty when it cannot be read.
AccountId TokenAccount(HANDLE token) {
  DWORD needed = 0;
  // Called without a buffer to learn the size: TOKEN_USER points to a SID of variable length that
  // is stored in the same buffer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::string buffer(needed, '\0');
  if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) return {};
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  AccountId account = hcy::Narrow(text);
  LocalFree(text);
  return account;
}

AccountId ProcessTokenAccount(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  AccountId account = TokenAccount(token);
  CloseHandle(token);
  return account;
}

}  // namespace

AccountId ProcessAccount(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  AccountId account = ProcessTokenAccount(process);
  CloseHandle(process);
  return account;
}

// GetCurrentProcess returns a pseudo handle, so there is nothing to close here.
AccountId OwnAccount() { return ProcessTokenAccount(GetCurrentProcess()); }

std::string AccountText(const AccountId& account) {
  if (account.empty()) return "unknown";
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(hcy::Wide(account).c_str(), &sid)) return account;
  WCHAR name[256] = {};
  WCHAR domain[256] = {};
  DWORD nameChars = 256;
  DWORD domainChars = 256;
  SID_NAME_USE use;
  bool named = LookupAccountSidW(nullptr, sid, name, &nameChars, domain, &domainChars, &use) != FALSE;
  // The lookup was the last use of the SID, so it is freed before either return.
  LocalFree(sid);
  if (!named) return account;
  std::string who = domain[0] ? hcy::Narrow(domain) + "\\" + hcy::Narrow(name) : hcy::Narrow(name);
  return who + " (" + account + ")";
}

}  // namespace hcy::cli
