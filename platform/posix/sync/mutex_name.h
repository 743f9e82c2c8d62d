// Names of named mutexes and the files that hold them under <root>/objects/Global/.
//
// This machine has one session, so "Global\NAME", "Local\NAME" and a plain "NAME" all name
// the same object. The prefixes are matched without regard to case, as object directory
// names are; the name after the prefix is case-sensitive, as object names are.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy {

struct MutexName {
  std::u16string object;  // the name inside the namespace, without the prefix
  std::string fileName;   // the host file name under objects/Global/
};

// Parses a mutex name. 0 or a Win32 error: ERROR_FILENAME_EXCED_RANGE for more than MAX_PATH
// characters, ERROR_PATH_NOT_FOUND for a backslash after the prefix (no such object
// directory), ERROR_INVALID_NAME for a prefix with nothing after it.
//
// The file name is an injective encoding of the object name: '/', '%', '~', control
// characters and a leading '.' become "%XX", a lone surrogate "%uXXXX", the rest UTF-8.
// An encoding too long for a host file name is cut and completed by "~" and a 128-bit hash
// of the whole name; the object's file also records the full name, so a hash collision is
// detected instead of joining two objects.
DWORD ParseMutexName(LPCWSTR name, MutexName* parsed);

// The host folder that holds the named mutexes of the current machine root, or empty when
// there is no root.
std::string MutexFolder();

}  // namespace hcy
