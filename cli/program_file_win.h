// Where halcyra.exe itself lies, for the commands that take files shipped beside it
// (install, check-ui).
#pragma once

#include "platform/platform_cxx.h"

namespace hcy::cli {

// The full path of this program's file (CommandError when the system cannot tell).
hcy::WideString ProgramFile();

// The folder part of a Windows path (up to its last '\' or '/'); "." for a bare name.
hcy::WideString FolderOf(const hcy::WideString& file);
// The file name part of a Windows path (after its last '\' or '/'); the whole of a bare name.
hcy::WideString FileNameOf(const hcy::WideString& file);

}  // namespace hcy::cli
