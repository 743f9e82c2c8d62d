// Injected failures of registry writes (PlatformTestFailRegistryWrites).
#pragma once

#include "platform/platform.h"

namespace hcy {

// Counts one RegSetValueExW or RegDeleteValueW call and returns the error it must fail
// with, or 0 to let it go on.
LONG AdmitRegistryWrite();

}  // namespace hcy
