#include "common/file_trust.h"

namespace {

// Room for a TOKEN_USER and the largest SID (68 bytes) behind it.
const DWORD kTokenUserBytes = 128;

// Rights that let a holder change what the file says or who may change it.
const ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether `sid` is one of the trusted owners: this process's account, LocalSystem or
// Administrators.
BOOL IsPrivilegedOrSelf(PSID sid, PSID processUser) {
  if (sid == nullptr || !IsValidSid(sid)) return FALSE;
  return EqualSid(sid, processUser) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// TRUE when only the process user, LocalSystem or Administrators may write through `dacl`.
BOOL DaclGrantsWriteOnlyToTrusted(PACL dacl, PSID processUser) {
  if (dacl == nullptr) return FALSE;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    LPVOID entry = nullptr;
    if (!GetAce(dacl, index, &entry) || entry == nullptr) return FALSE;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return FALSE;
    ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    if (!IsPrivilegedOrSelf(static_cast<PSID>(&allowed->SidStart), processUser)) return FALSE;
  }
  return TRUE;
}

// The owner of `file` through `*owner` and, with `dacl` set, its DACL, both inside the block
// returned (released with LocalFree); null when the security cannot be read.
PSECURITY_DESCRIPTOR ReadSecurity(HANDLE file, PSID* owner, PACL* dacl) {
  SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | (dacl != nullptr ? DACL_SECURITY_INFORMATION : 0);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, wanted, owner, nullptr, dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  return descriptor;
}

}  // namespace

BOOL ReadProcessUser(BYTE* sid, DWORD sidCapacity) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
  union {
    TOKEN_USER user;
    BYTE bytes[kTokenUserBytes];
  } info;
  DWORD needed = 0;
  BOOL read = GetTokenInformation(token, TokenUser, &info, sizeof info, &needed);
  CloseHandle(token);
  if (!read || !IsValidSid(info.user.User.Sid)) return FALSE;
  DWORD length = GetLengthSid(info.user.User.Sid);
  if (length == 0 || length > sidCapacity) return FALSE;
  const BYTE* source = static_cast<const BYTE*>(info.user.User.Sid);
  for (DWORD i = 0; i < length; ++i) sid[i] = source[i];
  return TRUE;
}

FileTrust CheckLogFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FILE_TRUST_UNREADABLE;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FILE_TRUST_REPARSE_POINT;
  if (info.nNumberOfLinks != 1) return FILE_TRUST_HARD_LINKED;

  BYTE processUser[kTokenUserBytes];
  if (!ReadProcessUser(processUser, sizeof processUser)) return FILE_TRUST_UNREADABLE;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = ReadSecurity(file, &owner, nullptr);
  if (descriptor == nullptr) return FILE_TRUST_UNREADABLE;
  FileTrust trust = IsPrivilegedOrSelf(owner, processUser) ? FILE_TRUSTED : FILE_TRUST_OWNER;
  LocalFree(descriptor);
  return trust;
}

FileTrust CheckSettingsFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FILE_TRUST_UNREADABLE;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FILE_TRUST_REPARSE_POINT;

  BYTE processUser[kTokenUserBytes];
  if (!ReadProcessUser(processUser, sizeof processUser)) return FILE_TRUST_UNREADABLE;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = ReadSecurity(file, &owner, &dacl);
  if (descriptor == nullptr) return FILE_TRUST_UNREADABLE;
  FileTrust trust = FILE_TRUSTED;
  if (!IsPrivilegedOrSelf(owner, processUser)) {
    trust = FILE_TRUST_OWNER;
  } else if (!DaclGrantsWriteOnlyToTrusted(dacl, processUser)) {
    trust = FILE_TRUST_WRITERS;
  }
  LocalFree(descriptor);
  return trust;
}

LPCWSTR FileTrustReason(FileTrust trust) {
  switch (trust) {
    case FILE_TRUSTED:
      return HCY_TEXT("trusted");
    case FILE_TRUST_UNREADABLE:
      return HCY_TEXT("security not readable");
    case FILE_TRUST_REPARSE_POINT:
      return HCY_TEXT("link or junction");
    case FILE_TRUST_HARD_LINKED:
      return HCY_TEXT("hard link");
    case FILE_TRUST_OWNER:
      return HCY_TEXT("owner not trusted");
    case FILE_TRUST_WRITERS:
      return HCY_TEXT("writable by untrusted accounts");
  }
  return HCY_TEXT("unknown");
}

BOOL IsTrustedLogFile(HANDLE file) { return CheckLogFile(file) == FILE_TRUSTED; }

BOOL IsTrustedSettingsFile(HANDLE file) { return CheckSettingsFile(file) == FILE_TRUSTED; }
