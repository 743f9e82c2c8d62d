// The product data folder, C:\ProgramData\Corvantis\Halcyra, where the monitor writes its
// logs and the UI program its logs and filed jobs, and the host paths its files stand for.
#pragma once

#include <string>

#include "platform/platform_cxx.h"
namespace hcy::cli {

// The folder's Windows path, formed by the monitor's own code from the shell's common
// application-data folder and the monitor's string table, which this program carries.
// CommandError when the shell cannot name the common folder.
hcy::WideString DataFolderWindowsPath();

// The host path that a Windows path under the machine root stands for, by the platform's
// own mapping (drive letters through dosdevices/, names matched without regard to case).
// CommandError when it maps to nothing.
std::string HostPathOf(const hcy::WideString& windowsPath);

// `folder` + "\" + `name`.
hcy::WideString JoinWindowsPath(const hcy::WideString& folder, const hcy::WideString& name);

}  // namespace hcy::cli
