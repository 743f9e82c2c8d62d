// The machine as the monitor expects to find it: the UI program in the folder that
// HKLM\SOFTWARE\Corvantis\Halcyra "InstallDir" names, the monitor's registry root with its
// ports, and the modules the harness runs with.
#pragma once

#include <windows.h>

#include <string>

#include "tests/wine_e2e/findings.h"

// The folder of the harness executable.
std::wstring OwnFolder();

// The file of loaded module `name`, or empty.
std::wstring ModulePath(const wchar_t* name);

// Whether loaded module `name` is a test build: it exports the test call `testCall`.
// (Wine names a builtin DLL loaded in place of a file by that file's path, so the path
// alone does not tell.)
bool IsTestBuild(const wchar_t* name, const char* testCall);

// Whether `file` lies directly in `folder` (compared without regard to case).
bool InFolder(const std::wstring& file, const std::wstring& folder);

// The common application-data folder without a trailing backslash, or empty.
std::wstring CommonAppData();

// Copies zolMonitorUI.exe from `from` to <Program Files>\Corvantis\Halcyra, names that
// folder in "InstallDir", and sets "UIConnectTimeout" to `connectTimeoutSeconds`, so a UI
// program whose monitor never comes ends within the run.
bool InstallUiProgram(const std::wstring& from, DWORD connectTimeoutSeconds, Findings* findings);

// The monitor's registry root HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\<name>,
// opened, with `port` stored in its "Ports" key; null after a failure.
HKEY MonitorRegistryRoot(const wchar_t* monitorName, const wchar_t* port, Findings* findings);
