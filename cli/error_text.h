// Win32 error codes as an administrator reads them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace halcyra {

// "error 126 (the specified module could not be found)"; codes without a known meaning
// give "error N".
std::string Win32ErrorText(DWORD code);

}  // namespace halcyra
