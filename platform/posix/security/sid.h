// Security identifiers of this platform's accounts. A SID is stored in its binary layout:
// revision 1, the number of sub-authorities, a 6-byte big-endian identifier authority, then
// the sub-authorities as 32-bit little-endian values. Accounts map to SIDs as follows:
//   uid 0            S-1-5-18                 (LocalSystem)
//   any other uid    S-1-5-21-0-0-0-<uid>
//   gid 0            S-1-5-32-544             (BUILTIN\Administrators)
//   any other gid    S-1-5-21-0-0-1-<gid>
//   others' bits     S-1-1-0                  (Everyone)
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace hcy {

constexpr int kSidMaxSubAuthorities = 15;
constexpr DWORD kSidMaxBytes = 8 + 4 * kSidMaxSubAuthorities;

// A SID in its binary layout, large enough for any valid SID.
struct SidBuffer {
  alignas(4) BYTE bytes[kSidMaxBytes];
  PSID get() { return bytes; }
  const BYTE* data() const { return bytes; }
  DWORD size() const { return 8u + 4u * bytes[1]; }
};

// Builds S-<revision 1>-<authority>-<subAuthorities...>; count must be 1..15.
SidBuffer SidMake(uint64_t authority, const DWORD* subAuthorities, int count);
SidBuffer SidForUser(uint32_t uid);
SidBuffer SidForGroup(uint32_t gid);
SidBuffer SidEveryone();
// The default owner of the objects an account creates: Administrators for root (which
// acts as an elevated administrator), the account's own SID for everyone else.
SidBuffer SidDefaultOwner(uint32_t uid);

// The byte length of a SID that IsValidSid accepts; 0 for anything else.
DWORD SidLength(const void* sid);

}  // namespace hcy
