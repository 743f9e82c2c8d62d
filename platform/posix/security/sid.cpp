#include "platform/posix/security/sid.h"

#include <string.h>

namespace hcy {
namespace {

constexpr BYTE kSidRevision = 1;
constexpr uint64_t kWorldAuthority = 1;
constexpr uint64_t kNtAuthority = 5;
constexpr DWORD kLocalSystemRid = 18;
constexpr DWORD kBuiltinDomainRid = 32;
constexpr DWORD kAdministratorsRid = 544;
constexpr DWORD kUsersRid = 545;
constexpr DWORD kNonUniqueAuthorityRid = 21;
// The domain parts that keep user and group SIDs of the same number apart.
constexpr DWORD kUserDomain = 0;
constexpr DWORD kGroupDomain = 1;

void WriteLittle32(BYTE* at, DWORD value) {
  for (int i = 0; i < 4; ++i) at[i] = BYTE(value >> (8 * i));
}

bool WellKnown(WELL_KNOWN_SID_TYPE type, SidBuffer* out) {
  switch (type) {
    case WinWorldSid: {
      const DWORD rids[] = {0};
      *out = SidMake(kWorldAuthority, rids, 1);
      return true;
    }
    case WinLocalSystemSid: {
      const DWORD rids[] = {kLocalSystemRid};
      *out = SidMake(kNtAuthority, rids, 1);
      return true;
    }
    case WinBuiltinAdministratorsSid: {
      const DWORD rids[] = {kBuiltinDomainRid, kAdministratorsRid};
      *out = SidMake(kNtAuthority, rids, 2);
      return true;
    }
    case WinBuiltinUsersSid: {
      const DWORD rids[] = {kBuiltinDomainRid, kUsersRid};
      *out = SidMake(kNtAuthority, rids, 2);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

SidBuffer SidMake(uint64_t authority, const DWORD* subAuthorities, int count) {
  SidBuffer sid;
  memset(sid.bytes, 0, sizeof sid.bytes);
  sid.bytes[0] = kSidRevision;
  sid.bytes[1] = BYTE(count);
  for (int i = 0; i < 6; ++i) sid.bytes[2 + i] = BYTE(authority >> (8 * (5 - i)));
  for (int i = 0; i < count; ++i) WriteLittle32(sid.bytes + 8 + 4 * i, subAuthorities[i]);
  return sid;
}

SidBuffer SidForUser(uint32_t uid) {
  SidBuffer sid;
  if (uid == 0) {
    WellKnown(WinLocalSystemSid, &sid);
    return sid;
  }
  const DWORD rids[] = {kNonUniqueAuthorityRid, 0, 0, kUserDomain, uid};
  return SidMake(kNtAuthority, rids, 5);
}

SidBuffer SidForGroup(uint32_t gid) {
  SidBuffer sid;
  if (gid == 0) {
    WellKnown(WinBuiltinAdministratorsSid, &sid);
    return sid;
  }
  const DWORD rids[] = {kNonUniqueAuthorityRid, 0, 0, kGroupDomain, gid};
  return SidMake(kNtAuthority, rids, 5);
}

SidBuffer SidEveryone() {
  SidBuffer sid;
  WellKnown(WinWorldSid, &sid);
  return sid;
}

SidBuffer SidDefaultOwner(uint32_t uid) { return uid == 0 ? SidForGroup(0) : SidForUser(uid); }

DWORD SidLength(const void* sid) {
  if (!sid) return 0;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  if (bytes[0] != kSidRevision || bytes[1] > kSidMaxSubAuthorities) return 0;
  return 8u + 4u * bytes[1];
}

}  // namespace hcy

extern "C" BOOL WINAPI IsValidSid(PSID sid) { return hcy::SidLength(sid) != 0; }

extern "C" DWORD WINAPI GetLengthSid(PSID sid) {
  DWORD length = hcy::SidLength(sid);
  if (length == 0) SetLastError(ERROR_INVALID_SID);
  return length;
}

extern "C" BOOL WINAPI EqualSid(PSID left, PSID right) {
  DWORD length = hcy::SidLength(left);
  if (length == 0 || hcy::SidLength(right) == 0) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Unequal SIDs are a normal answer, not an error.
  SetLastError(ERROR_SUCCESS);
  return length == hcy::SidLength(right) && memcmp(left, right, length) == 0;
}

extern "C" BOOL WINAPI IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  DWORD length = hcy::SidLength(sid);
  hcy::SidBuffer known;
  if (length == 0 || !hcy::WellKnown(type, &known)) return FALSE;
  return length == known.size() && memcmp(sid, known.data(), length) == 0;
}
