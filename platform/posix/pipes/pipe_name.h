// Names of named pipes and the host folders that hold them under <root>/objects/pipe/.
//
// A pipe is named "\\.\pipe\NAME". The named-pipe file system matches both "pipe" and NAME
// without regard to case, so NAME is kept in folded case: "\\.\PIPE\Jobs" and
// "\\.\pipe\jobs" name one pipe. Every other character, backslashes included, belongs to
// NAME as it stands.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy {

struct PipeName {
  std::u16string folded;   // NAME in folded case: the pipe's identity
  std::string folderName;  // the host folder name under objects/pipe/
};

// Parses a full pipe path. 0, or ERROR_INVALID_NAME when `path` is not "\\.\pipe\" followed
// by at least one character.
//
// The folder name is an injective encoding of the folded name: '/', '%', '~', control
// characters and a leading '.' become "%XX", a lone surrogate "%uXXXX", the rest UTF-8. An
// encoding too long for a host file name is cut and completed by "~" and a 128-bit hash of
// the folded name; each instance's record also holds the folded name, so two names that
// share a folder are told apart instead of joined.
DWORD ParsePipeName(LPCWSTR path, PipeName* parsed);

// <root>/objects/pipe, or empty when there is no machine root.
std::string PipeObjectsFolder();

}  // namespace hcy
