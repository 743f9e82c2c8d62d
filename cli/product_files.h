// The names the monitor, its UI program and the commands that install them agree on.
#pragma once

#include "platform/platform.h"

namespace hcy::cli {

// The monitor's library: its file in the system folder and the spooler's Driver value.
inline constexpr WCHAR kMonitorLibraryFile[] = HCY_TEXT("halcyramon.dll");
// The UI program's file in the folder that InstallDir names.
inline constexpr WCHAR kUiProgramFile[] = HCY_TEXT("zolMonitorUI.exe");
// The product's key under HKEY_LOCAL_MACHINE and its value naming the UI program's folder.
inline constexpr WCHAR kProductKey[] = HCY_TEXT("SOFTWARE\\Corvantis\\Halcyra");
inline constexpr WCHAR kInstallDirValue[] = HCY_TEXT("InstallDir");
// On Linux: the monitor's library as it is built and shipped; on a machine root, the UI
// program's folder as InstallDir names it, and the folders of the install and of the
// product data relative to the root.
inline constexpr char kMonitorSharedLibraryFile[] = "halcyramon.so";
inline constexpr WCHAR kMachineRootInstallDir[] = HCY_TEXT("C:\\Program Files\\Corvantis\\Halcyra");
inline constexpr char kMachineRootInstallFolder[] = "drive_c/Program Files/Corvantis/Halcyra";
inline constexpr char kMachineRootDataFolder[] = "drive_c/ProgramData/Corvantis/Halcyra";

}  // namespace hcy::cli
