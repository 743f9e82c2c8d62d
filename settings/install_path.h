// Where the UI program is installed: the CurrentPath element of UserSetting.xml in the
// product data folder, or else the InstallDir value of the product's registry key.
//
// Nothing is kept between calls and no lock is taken; concurrent lookups use only their
// own buffers and the caller's.
#pragma once

#include "platform/platform.h"

// Characters of the caller's install-path buffer, terminator included.
#define INSTALL_PATH_CAPACITY 512
// Characters the settings-file source may write into that buffer.
#define SETTINGS_PATH_CAPACITY 256

// Fills `path` (INSTALL_PATH_CAPACITY characters, cleared by the caller) with the install
// folder. The settings file's text is used as written; a registry text loses one trailing
// backslash. FALSE when neither source gives a folder; `path` then holds what the sources
// left there and the last error is that of the last failing call.
BOOL LoadRegAppPath(LPWSTR path);

// The settings-file source alone: the text between the last "<CurrentPath>" and the last
// "</CurrentPath>" after it (a closing tag between them is part of the text), both matched
// byte for byte, converted from the ANSI code page into the first SETTINGS_PATH_CAPACITY
// characters of `path`. The file must be trusted (see CheckSettingsFile), the text shorter
// than 260 bytes and 1 to 255 characters long. A file that is there but refused writes the
// line "ReadCurrentPath : IsTrustedSettingsFile", "FALSE", "SettingsFile:"<path>",
// Reason:<reason>"; a missing file writes nothing.
BOOL ReadCurrentPath(LPWSTR path);

// The registry source alone: InstallDir under HKEY_LOCAL_MACHINE\<text 104> read into
// `path` of `pathBytes` bytes; its type is not examined.
BOOL ReadInstallDir(LPWSTR path, DWORD pathBytes);

// The offset of the last occurrence of `pattern` (patternLength bytes) that starts at or
// after `start` and lies wholly inside `data` (dataLength bytes); 0 when there is none,
// so an occurrence at offset 0 cannot be told from none.
DWORD FindLastMatch(const BYTE* data, DWORD dataLength, DWORD start, const BYTE* pattern, DWORD patternLength);
