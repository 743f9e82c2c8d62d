// The sizes the spooler's records have in this build, written out rather than taken from
// the declarations, so a wrong declaration shows. A 32-bit and a 64-bit process differ in
// their pointers only (a DWORD is 4 bytes in both; a pointer after a DWORD is aligned).
#pragma once

#include <stddef.h>

#include "platform/platform.h"

namespace hcy::test {

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "a 32-bit or a 64-bit build");
constexpr bool kThirtyTwoBit = sizeof(void*) == 4;

// MONITOR2: the size field and 19 operation slots.
constexpr DWORD kMonitorTableSize = kThirtyTwoBit ? 80 : 160;
// PORT_INFO_1W: the port name.
constexpr DWORD kPortInfo1Size = kThirtyTwoBit ? 4 : 8;
// PORT_INFO_2W: port name, monitor name, description, fPortType, Reserved.
constexpr DWORD kPortInfo2Size = kThirtyTwoBit ? 20 : 32;

}  // namespace hcy::test
