// Win32 error codes as an administrator reads them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy::cli {

// "error 126 (the specified module could not be found)"; codes without a known meaning
// give "error N".
std::string Win32ErrorText(DWORD code);

// The code's symbolic name, "ERROR_INSUFFICIENT_BUFFER"; "unknown error" for a code this
// table does not know.
std::string Win32ErrorName(DWORD code);

// Win32ErrorText, with `meaning` in place of the general one: "error 183 (the port already
// exists)".
std::string Win32ErrorText(DWORD code, const std::string& meaning);

}  // namespace hcy::cli
