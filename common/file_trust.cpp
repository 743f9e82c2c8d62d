#include "common/file_trust.h"

namespace {

// Room for a TOKEN_USER and the largest SID (68 bytes) behind it.
const DWORD kTokenUserBytes = 128;

// Rights that let a holder change what the file says or who may change it.
const ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The user SID of this process's own token (not of a thread's impersonation token),
// copied into `sid` (kTokenUserBytes). FALSE when the token cannot be read.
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

// TRUE when the handle's object is a reparse point or its information cannot be read.
BOOL IsReparsePointOrUnknown(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  if (!GetFileInformationByHandle(file, info)) return TRUE;
  return (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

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

}  // namespace

BOOL IsTrustedLogFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (IsReparsePointOrUnknown(file, &info)) return FALSE;
  if (info.nNumberOfLinks != 1) return FALSE;

  BYTE processUser[kTokenUserBytes];
  if (!ReadProcessUser(processUser, sizeof processUser)) return FALSE;

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return FALSE;
  }
  BOOL trusted = owner != nullptr && IsValidSid(owner) && EqualSid(owner, processUser);
  LocalFree(descriptor);
  return trusted;
}

BOOL IsTrustedSettingsFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (IsReparsePointOrUnknown(file, &info)) return FALSE;

  BYTE processUser[kTokenUserBytes];
  if (!ReadProcessUser(processUser, sizeof processUser)) return FALSE;

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return FALSE;
  }
  BOOL trusted = IsPrivilegedOrSelf(owner, processUser) && DaclGrantsWriteOnlyToTrusted(dacl, processUser);
  LocalFree(descriptor);
  return trusted;
}
