// PlatformRestrictToOwner on Windows: the object's DACL becomes one protected entry that
// grants its owner full control (inherited by what a folder will hold), so no other
// account reaches it and no inherited entry of the parent applies.
#include "platform/platform_ext.h"

namespace {

// Opens `path` for reading its owner and replacing its DACL, without following a
// symbolic link or junction at the path itself.
HANDLE OpenForSecurity(LPCWSTR path) {
  return CreateFileW(path, READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

DWORD RestrictHandle(HANDLE object, bool folder) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                &descriptor);
  if (error != ERROR_SUCCESS) return error;
  if (owner == nullptr || !IsValidSid(owner)) {
    LocalFree(descriptor);
    return ERROR_INVALID_SID;
  }
  DWORD aclBytes = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(owner));
  PACL acl = static_cast<PACL>(LocalAlloc(LPTR, aclBytes));
  if (acl == nullptr) {
    LocalFree(descriptor);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  DWORD inheritance = folder ? static_cast<DWORD>(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0u;
  if (!InitializeAcl(acl, aclBytes, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS, owner)) {
    error = GetLastError();
  } else {
    error = SetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr);
  }
  LocalFree(acl);
  LocalFree(descriptor);
  return error;
}

}  // namespace

extern "C" BOOL WINAPI PlatformRestrictToOwner(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  HANDLE object = OpenForSecurity(path);
  if (object == INVALID_HANDLE_VALUE) return FALSE;
  DWORD error = RestrictHandle(object, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  CloseHandle(object);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
