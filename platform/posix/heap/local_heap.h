// The local heap: blocks the layer hands to callers who release them with LocalFree (the
// security descriptors of GetSecurityInfo, and later other results Win32 returns that way).
#pragma once

#include "platform/platform.h"

namespace hcy {

// A zero-filled block of the local heap, or null when memory is exhausted
// (ERROR_NOT_ENOUGH_MEMORY set).
void* LocalBlockAlloc(size_t bytes);

}  // namespace hcy
