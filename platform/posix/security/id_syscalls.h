// The raw system calls that set a thread's user, group and group list, with full 32-bit ids.
// The calls act on the calling thread only (glibc's wrappers change every thread). On 32-bit
// x86 the plain call numbers are the old calls that take 16-bit ids, so a uid or gid above
// 65535 would be cut; there the 32-bit forms are used.
#pragma once

#include <sys/syscall.h>

namespace hcy {

#if defined(SYS_setgroups32)
constexpr long kSetGroupsCall = SYS_setgroups32;
constexpr long kSetGidCall = SYS_setgid32;
constexpr long kSetUidCall = SYS_setuid32;
#else
constexpr long kSetGroupsCall = SYS_setgroups;
constexpr long kSetGidCall = SYS_setgid;
constexpr long kSetUidCall = SYS_setuid;
#endif

}  // namespace hcy
