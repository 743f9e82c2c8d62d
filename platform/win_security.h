// Accounts, tokens, impersonation and file security. On Linux an account is a uid (and its primary gid);
// its SID is derived from it: uid 0 is LocalSystem (S-1-5-18), gid 0 the Administrators
// group (S-1-5-32-544), everyone else S-1-5-21-0-0-0-<uid> (users) or S-1-5-21-0-0-1-<gid>
// (groups), and the permission bits for others map to Everyone (S-1-1-0).
#pragma once

#include "win_types.h"

extern "C" {

typedef void* PSID;
typedef void* PSECURITY_DESCRIPTOR;

typedef struct _ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
} ACE_HEADER, *PACE_HEADER;

#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1

typedef struct _ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;  // the SID begins here
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;

typedef enum _SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT = 1,
  SE_SERVICE = 2,
  SE_PRINTER = 3,
  SE_REGISTRY_KEY = 4,
  SE_KERNEL_OBJECT = 6
} SE_OBJECT_TYPE;

typedef DWORD SECURITY_INFORMATION;
#define OWNER_SECURITY_INFORMATION 0x1u
#define GROUP_SECURITY_INFORMATION 0x2u
#define DACL_SECURITY_INFORMATION 0x4u

typedef enum WELL_KNOWN_SID_TYPE {
  WinNullSid = 0,
  WinWorldSid = 1,
  WinLocalSystemSid = 22,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27
} WELL_KNOWN_SID_TYPE;

// Owner, group and DACL of an open object (files, folders and pipe ends here). The results point into
// one block returned in *descriptor, released with LocalFree. Returns a Win32 error code.
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION info,
                             PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                             PSECURITY_DESCRIPTOR* descriptor);
BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace);
BOOL WINAPI IsValidSid(PSID sid);
BOOL WINAPI EqualSid(PSID left, PSID right);
BOOL WINAPI IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE type);
DWORD WINAPI GetLengthSid(PSID sid);

// ---- Tokens -----------------------------------------------------------------------------
typedef enum _SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3
} SECURITY_IMPERSONATION_LEVEL;

typedef enum _TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation = 2 } TOKEN_TYPE;

#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u
#define TOKEN_ALL_ACCESS 0x000F01FFu

typedef enum _TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenOwner = 4,
  TokenPrimaryGroup = 5
} TOKEN_INFORMATION_CLASS;

typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

// The default owner of the objects the token's user creates (a pipe's server end, for
// one): the user, or for root, as for an elevated administrator, the Administrators group.
typedef struct _TOKEN_OWNER {
  PSID Owner;
} TOKEN_OWNER, *PTOKEN_OWNER;

typedef struct _TOKEN_PRIMARY_GROUP {
  PSID PrimaryGroup;
} TOKEN_PRIMARY_GROUP, *PTOKEN_PRIMARY_GROUP;

// The token of the calling process (its pseudo handle) or of a process opened with
// PROCESS_QUERY_LIMITED_INFORMATION (or PROCESS_QUERY_INFORMATION): it names the account
// that process runs as. A handle without either right: ERROR_ACCESS_DENIED; no process
// handle: ERROR_INVALID_HANDLE.
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// Two-call size protocol: too small gives FALSE with ERROR_INSUFFICIENT_BUFFER and the
// needed size in *returnLength.
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info,
                                DWORD infoLength, PDWORD returnLength);

// ---- Impersonation -------------------------------------------------------------------------
// ERROR_NO_TOKEN when the thread impersonates nobody.
BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, PHANDLE token);
BOOL WINAPI DuplicateTokenEx(HANDLE existing, DWORD desiredAccess, LPSECURITY_ATTRIBUTES security,
                             SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE token);
// The calling thread impersonates the token's user; when the process runs as root the
// thread's file-system identity follows, so file access checks are the user's.
BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token);
BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token);
BOOL WINAPI RevertToSelf(void);

}  // extern "C"
