// Windows paths inside the machine root.
//
// A drive letter X is the folder that <root>/dosdevices/x: leads to (a symbolic link,
// relative to dosdevices/ or absolute). Below it each component is the entry of that exact
// name if there is one, else the first entry (in byte order of the host names) equal to it
// without regard to case, else the name as given, so a file that does not exist yet can be
// created under the name the caller chose.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy {

// The normalized full form of a Windows path, "X:\dir\name" (no trailing backslash except
// on a drive root), by the platform's rules: '/' and '\' both separate, repeated separators
// collapse, "." and ".." are resolved and clamped at the drive root, a component that ends
// in one dot loses it and the last component loses all trailing dots and spaces; a relative
// path is taken against the current directory, "\x" against the current drive. After the
// verbatim prefixes "\\?\" and "\??\" nothing is normalized: only '\' separates, and ".",
// ".." or empty components are invalid names. Errors: ERROR_INVALID_PARAMETER (null),
// ERROR_PATH_NOT_FOUND (empty, UNC or device paths), ERROR_INVALID_NAME (a component with
// < > " | ? * : or a control character).
DWORD FullWindowsPath(LPCWSTR windowsPath, std::u16string* full);

// The host path (UTF-8) a Windows path stands for. 0 or a Win32 error: those of
// FullWindowsPath, and ERROR_PATH_NOT_FOUND when there is no machine root or the drive is
// not defined. The path need not exist.
DWORD MapWindowsPath(LPCWSTR windowsPath, std::string* hostPath);

// The Windows path ("C:\ProgramData\x") of a host path inside one of the drives; the
// drive whose folder is the longest prefix wins. ERROR_PATH_NOT_FOUND when it is in none
// or there is no machine root.
DWORD HostPathToWindows(const std::string& hostPath, std::u16string* windowsPath);

// The process's current directory, a full Windows path; "C:\" at start.
std::u16string CurrentWindowsDirectory();
// Makes an existing folder the current directory. ERROR_FILE_NOT_FOUND when it does not
// exist, ERROR_PATH_NOT_FOUND when its parent does not, ERROR_DIRECTORY when it is a file,
// or an error of FullWindowsPath/MapWindowsPath.
DWORD SetCurrentWindowsDirectory(LPCWSTR windowsPath);

}  // namespace hcy
